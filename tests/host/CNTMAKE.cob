      *> Test tool: creates the indexed counter file named by
      *> VANTRELL_TEST_DATA with record CNT00001, counter 0.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CNTMAKE.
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
           05 DF-COUNT               PIC 9(7).
           05 DF-REST                PIC X(25).
       WORKING-STORAGE SECTION.
       01  WS-PATH                   PIC X(256) VALUE SPACES.
       01  WS-STATUS                 PIC XX.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM ENVIRONMENT "VANTRELL_TEST_DATA"
           OPEN OUTPUT DATA-FILE
           MOVE "CNT00001" TO DF-KEY
           MOVE 0 TO DF-COUNT
           MOVE SPACES TO DF-REST
           WRITE DF-REC
           DISPLAY "WRITE STATUS " WS-STATUS
           CLOSE DATA-FILE
           STOP RUN.
