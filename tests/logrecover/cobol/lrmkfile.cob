      *> Creates an empty indexed file of the test layout at the path
      *> given on the command line.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. LRMKFILE.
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
           OPEN OUTPUT DATAFILE
           IF DF-STATUS NOT = "00"
               DISPLAY "ERR OPEN " DF-STATUS
               STOP RUN RETURNING 2
           END-IF
           CLOSE DATAFILE
           STOP RUN RETURNING 0.
