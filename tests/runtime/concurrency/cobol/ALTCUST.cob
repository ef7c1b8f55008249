      *> Batch program: lists an indexed customer file in the order of
      *> its alternate key (region, with duplicates), one line per record
      *> ("ALT:" + the 80 bytes), then "COUNT:" and the number of
      *> records. With DUMPCUST (primary key order) it shows whether both
      *> indexes of the file hold the same records. Argument: path.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. ALTCUST.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT CUST ASSIGN TO WS-PATH
             ORGANIZATION INDEXED ACCESS DYNAMIC
             RECORD KEY CUST-ID
             ALTERNATE RECORD KEY CUST-REGION WITH DUPLICATES
             FILE STATUS WS-FS.
       DATA DIVISION.
       FILE SECTION.
       FD CUST.
       01 CUST-REC.
          05 CUST-ID      PIC X(8).
          05 CUST-REGION  PIC X(4).
          05 CUST-NAME    PIC X(20).
          05 CUST-FILL    PIC X(48).
       WORKING-STORAGE SECTION.
       01 WS-PATH   PIC X(512) VALUE SPACES.
       01 WS-FS     PIC XX.
       01 WS-COUNT  PIC 9(7) VALUE 0.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM ARGUMENT-VALUE
           OPEN INPUT CUST
           IF WS-FS NOT = "00"
              DISPLAY "OPEN " WS-FS
              STOP RUN RETURNING 1
           END-IF
           MOVE LOW-VALUES TO CUST-REGION
           START CUST KEY >= CUST-REGION
           IF WS-FS NOT = "00"
              DISPLAY "START " WS-FS
              STOP RUN RETURNING 1
           END-IF
           PERFORM UNTIL WS-FS NOT = "00" AND WS-FS NOT = "02"
              READ CUST NEXT RECORD
              IF WS-FS = "00" OR WS-FS = "02"
                 ADD 1 TO WS-COUNT
                 DISPLAY "ALT:" CUST-REC
              END-IF
           END-PERFORM
           IF WS-FS NOT = "10"
              DISPLAY "READ " WS-FS
              STOP RUN RETURNING 1
           END-IF
           DISPLAY "COUNT:" WS-COUNT
           CLOSE CUST
           STOP RUN RETURNING 0.
