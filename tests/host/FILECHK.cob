      *> Test tool: reads record KEY00001 of the indexed file named by
      *> VANTRELL_TEST_DATA and displays it, or the file status.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FILECHK.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT DATA-FILE ASSIGN TO WS-PATH
               ORGANIZATION INDEXED
               ACCESS DYNAMIC
               RECORD KEY IS DF-KEY
               FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  DATA-FILE.
       01  DF-REC.
           05 DF-KEY                 PIC X(8).
           05 DF-DATA                PIC X(32).
       WORKING-STORAGE SECTION.
       01  WS-PATH                   PIC X(256) VALUE SPACES.
       01  WS-STATUS                 PIC XX.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM ENVIRONMENT "VANTRELL_TEST_DATA"
           OPEN INPUT DATA-FILE
           IF WS-STATUS NOT = "00"
               DISPLAY "OPEN STATUS " WS-STATUS
               STOP RUN
           END-IF
           MOVE "KEY00001" TO DF-KEY
           READ DATA-FILE
           IF WS-STATUS = "00"
               DISPLAY "FOUND " DF-DATA
           ELSE
               DISPLAY "READ STATUS " WS-STATUS
           END-IF
           CLOSE DATA-FILE
           STOP RUN.
