      *> A batch job on the demo's inventory, run outside the host: it
      *> renames item 000010 and adds item 999999.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. INVBATCH.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT INV-FILE ASSIGN TO WS-PATH
               ORGANIZATION INDEXED
               ACCESS DYNAMIC
               RECORD KEY IS INV-ID
               FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  INV-FILE.
       COPY DEMOREC.
       WORKING-STORAGE SECTION.
       01  WS-PATH                   PIC X(256) VALUE SPACES.
       01  WS-STATUS                 PIC XX.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM COMMAND-LINE
           OPEN I-O INV-FILE
           IF WS-STATUS NOT = "00"
               DISPLAY "OPEN " WS-STATUS
               STOP RUN RETURNING 1
           END-IF
           MOVE "000010" TO INV-ID
           READ INV-FILE
           IF WS-STATUS NOT = "00"
               DISPLAY "READ " WS-STATUS
               STOP RUN RETURNING 1
           END-IF
           MOVE "RENAMED BY THE BATCH JOB" TO INV-NAME
           REWRITE INV-RECORD
           MOVE "999999" TO INV-ID
           MOVE "ADDED BY THE BATCH JOB" TO INV-NAME
           MOVE 7 TO INV-QTY
           MOVE 0 TO INV-PRICE
           MOVE "20261216" TO INV-UPDATED
           WRITE INV-RECORD
           IF WS-STATUS NOT = "00"
               DISPLAY "WRITE " WS-STATUS
               STOP RUN RETURNING 1
           END-IF
           CLOSE INV-FILE
           STOP RUN RETURNING 0.
