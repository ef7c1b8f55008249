      *> The floor of the load benchmark: a GnuCOBOL program that WRITEs
      *> the records of a flat file (one 300-byte record a line) into a
      *> new indexed file, key in the first 10 bytes, as a batch job
      *> would without the runtime.
      *>   writeld FLAT DATAFILE
       IDENTIFICATION DIVISION.
       PROGRAM-ID. WRITELD.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT FLAT-FILE ASSIGN TO WS-FLAT
               ORGANIZATION IS LINE SEQUENTIAL
               FILE STATUS IS WS-FLAT-STATUS.
           SELECT DATA-FILE ASSIGN TO WS-DATA
               ORGANIZATION IS INDEXED
               ACCESS MODE IS DYNAMIC
               RECORD KEY IS DATA-KEY
               FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  FLAT-FILE.
       01  FLAT-RECORD               PIC X(300).
       FD  DATA-FILE.
       01  DATA-RECORD.
           05 DATA-KEY               PIC X(10).
           05 FILLER                 PIC X(290).
       WORKING-STORAGE SECTION.
       01  WS-ARGS                   PIC X(2048).
       01  WS-FLAT                   PIC X(1024).
       01  WS-DATA                   PIC X(1024).
       01  WS-FLAT-STATUS            PIC XX.
       01  WS-STATUS                 PIC XX.
       01  WS-COUNT                  PIC 9(9) VALUE 0.
       PROCEDURE DIVISION.
           ACCEPT WS-ARGS FROM COMMAND-LINE
           UNSTRING WS-ARGS DELIMITED BY ALL SPACES
               INTO WS-FLAT WS-DATA
           OPEN INPUT FLAT-FILE
           OPEN OUTPUT DATA-FILE
           IF WS-FLAT-STATUS NOT = "00" OR WS-STATUS NOT = "00"
               DISPLAY "WRITELD: cannot open: " WS-FLAT-STATUS " "
                   WS-STATUS UPON SYSERR
               STOP RUN RETURNING 1
           END-IF
           PERFORM UNTIL EXIT
               READ FLAT-FILE
                   AT END EXIT PERFORM
               END-READ
               WRITE DATA-RECORD FROM FLAT-RECORD
               IF WS-STATUS NOT = "00"
                   DISPLAY "WRITELD: write failed: " WS-STATUS
                       UPON SYSERR
                   STOP RUN RETURNING 1
               END-IF
               ADD 1 TO WS-COUNT
           END-PERFORM
           CLOSE FLAT-FILE DATA-FILE
           DISPLAY "WRITELD: " WS-COUNT " records"
           STOP RUN.
