      *> Lists the records of an indexed file of the test layout: first in
      *> primary-key order ("P " lines), then in alternate-key order
      *> ("A " lines), so that both indexes are checked.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. LRLIST.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT DATAFILE ASSIGN TO DATA-PATH
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY DF-KEY
               ALTERNATE RECORD KEY DF-ALT WITH DUPLICATES
               FILE STATUS DF-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD DATAFILE.
       01 DF-REC.
          05 DF-KEY  PIC X(4).
          05 DF-ALT  PIC X(3).
          05 DF-DATA PIC X(13).
       WORKING-STORAGE SECTION.
       01 DF-STATUS PIC XX.
       01 DATA-PATH PIC X(1024).
       PROCEDURE DIVISION.
           ACCEPT DATA-PATH FROM COMMAND-LINE
           OPEN INPUT DATAFILE
           IF DF-STATUS NOT = "00"
               DISPLAY "ERR OPEN " DF-STATUS
               STOP RUN RETURNING 2
           END-IF
           PERFORM UNTIL DF-STATUS NOT = "00" AND NOT = "02"
               READ DATAFILE NEXT RECORD
               IF DF-STATUS = "00" OR "02"
                   DISPLAY "P " DF-REC
               END-IF
           END-PERFORM
           IF DF-STATUS NOT = "10"
               DISPLAY "ERR READ " DF-STATUS
               STOP RUN RETURNING 3
           END-IF
           MOVE LOW-VALUES TO DF-ALT
           START DATAFILE KEY IS NOT LESS THAN DF-ALT
           IF DF-STATUS = "00"
               PERFORM UNTIL DF-STATUS NOT = "00" AND NOT = "02"
                   READ DATAFILE NEXT RECORD
                   IF DF-STATUS = "00" OR "02"
                       DISPLAY "A " DF-REC
                   END-IF
               END-PERFORM
           END-IF
           IF DF-STATUS NOT = "10" AND NOT = "23"
               DISPLAY "ERR ALT " DF-STATUS
               STOP RUN RETURNING 4
           END-IF
           CLOSE DATAFILE
           STOP RUN RETURNING 0.
