      *> Prints every record of a demo inventory file, one a line:
      *> ID|NAME|QTY|PRICE|UPDATED. Reads the file on its own, without
      *> the runtime, to check what a session left in it.
      *>   DEMODUMP PATH
       IDENTIFICATION DIVISION.
       PROGRAM-ID. DEMODUMP.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT INV-FILE ASSIGN TO WS-PATH
               ORGANIZATION IS INDEXED
               ACCESS MODE IS SEQUENTIAL
               RECORD KEY IS INV-FILE-ID
               FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  INV-FILE.
       01  INV-FILE-RECORD.
           05 INV-FILE-ID            PIC X(6).
           05 FILLER                 PIC X(74).
       WORKING-STORAGE SECTION.
       COPY DEMOREC.
       01  WS-PATH                   PIC X(1024).
       01  WS-STATUS                 PIC XX.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM COMMAND-LINE
           OPEN INPUT INV-FILE
           IF WS-STATUS NOT = "00"
               DISPLAY "DEMODUMP: open status " WS-STATUS UPON SYSERR
               STOP RUN RETURNING 1
           END-IF
           PERFORM UNTIL WS-STATUS NOT = "00"
               READ INV-FILE NEXT INTO INV-RECORD
               IF WS-STATUS = "00"
                   DISPLAY INV-ID "|" FUNCTION TRIM(INV-NAME) "|"
                       INV-QTY "|" INV-PRICE "|" INV-UPDATED
               END-IF
           END-PERFORM
           CLOSE INV-FILE
           STOP RUN.
