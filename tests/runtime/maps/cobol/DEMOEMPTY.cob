      *> Creates a demo inventory file without a record (replacing the
      *> file if it exists): an inventory that reads as empty.
      *>   DEMOEMPTY PATH
       IDENTIFICATION DIVISION.
       PROGRAM-ID. DEMOEMPTY.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT INV-FILE ASSIGN TO WS-PATH
               ORGANIZATION IS INDEXED
               ACCESS MODE IS DYNAMIC
               RECORD KEY IS INV-FILE-ID
               FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  INV-FILE.
       01  INV-FILE-RECORD.
           05 INV-FILE-ID            PIC X(6).
           05 FILLER                 PIC X(74).
       WORKING-STORAGE SECTION.
       01  WS-PATH                   PIC X(1024).
       01  WS-STATUS                 PIC XX.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM COMMAND-LINE
           OPEN OUTPUT INV-FILE
           IF WS-STATUS NOT = "00"
               DISPLAY "DEMOEMPTY: open status " WS-STATUS UPON SYSERR
               STOP RUN RETURNING 1
           END-IF
           CLOSE INV-FILE
           STOP RUN.
