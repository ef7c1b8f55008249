      *> Test program: a good-morning transaction that writes one
      *> record to an indexed file (path in VANTRELL_TEST_DATA) and
      *> ends the session without closing the file, as transaction
      *> programs do: the file is left to the end of the session.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FILEGM.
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
       COPY VTARGS.
       01  WS-PATH                   PIC X(256) VALUE SPACES.
       01  WS-STATUS                 PIC XX.
       01  WS-LINE.
           05 FILLER                 PIC X(13) VALUE "WRITE STATUS ".
           05 WS-SHOW                PIC XX.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           ACCEPT WS-PATH FROM ENVIRONMENT "VANTRELL_TEST_DATA"
           OPEN OUTPUT DATA-FILE
           MOVE "KEY00001" TO DF-KEY
           MOVE "KEPT AFTER THE SESSION" TO DF-DATA
           WRITE DF-REC
           MOVE WS-STATUS TO WS-SHOW
      *>   EXEC CICS SEND TEXT FROM(WS-LINE) ERASE END-EXEC
           MOVE 1 TO VT-NFLAGS
           MOVE 3 TO VT-FLAGCODE(1)
           MOVE 1 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-LINE
           MOVE LENGTH OF WS-LINE TO VT-ARGLEN(1)
           CALL "VANTRELL_SEND_TEXT" USING DFHEIBLK VT-ARGSBLK
      *>   EXEC CICS RETURN END-EXEC
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           MOVE 0 TO RETURN-CODE
           GOBACK.
