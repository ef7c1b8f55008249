      *> Batch program: creates (or extends) an indexed customer file.
      *> Arguments: path, first number, count. Record n has the key
      *> "K" + 7 digits of n, the region "R00" + (n mod 3) (an
      *> alternate key with duplicates) and the name "NAME" + digits.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. MKCUST.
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
       01 WS-ARG    PIC X(16).
       01 WS-FIRST  PIC 9(7).
       01 WS-COUNT  PIC 9(7).
       01 WS-N      PIC 9(7).
       01 WS-LAST   PIC 9(7).
       01 WS-MOD    PIC 9.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM ARGUMENT-VALUE
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-FIRST
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-COUNT
           OPEN I-O CUST
           IF WS-FS = "35"
              OPEN OUTPUT CUST
           END-IF
           IF WS-FS NOT = "00"
              DISPLAY "OPEN " WS-FS
              STOP RUN RETURNING 1
           END-IF
           COMPUTE WS-LAST = WS-FIRST + WS-COUNT - 1
           PERFORM VARYING WS-N FROM WS-FIRST BY 1
                   UNTIL WS-N > WS-LAST
              MOVE SPACES TO CUST-REC
              STRING "K" WS-N DELIMITED BY SIZE INTO CUST-ID
              MOVE FUNCTION MOD(WS-N, 3) TO WS-MOD
              STRING "R00" WS-MOD DELIMITED BY SIZE INTO CUST-REGION
              STRING "NAME" WS-N DELIMITED BY SIZE INTO CUST-NAME
              MOVE ALL "." TO CUST-FILL
              WRITE CUST-REC
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 DISPLAY "WRITE " WS-FS
                 STOP RUN RETURNING 1
              END-IF
           END-PERFORM
           CLOSE CUST
           STOP RUN RETURNING 0.
