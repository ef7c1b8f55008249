      *> Test program: a good-morning transaction that shows its
      *> session's process id, then holds the session open until the
      *> file named by VANTRELL_TEST_RELEASE exists (a minute at most),
      *> and ends it with RETURN.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. HOLDGM.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       01  WS-LINE.
           05 FILLER                 PIC X(12) VALUE "SESSION PID ".
           05 WS-PID                 PIC 9(9).
       01  WS-RELEASE                PIC X(256) VALUE SPACES.
       01  WS-FILE-INFO              PIC X(16).
       01  WS-NAP                    PIC 9(18) COMP-5 VALUE 50000000.
       01  WS-TRIES                  PIC 9(5) VALUE 0.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           CALL "C$GETPID" END-CALL
           MOVE RETURN-CODE TO WS-PID
      *>   EXEC CICS SEND TEXT FROM(WS-LINE) ERASE FREEKB WAIT END-EXEC
      *>   (WAIT: shown now, not when the transaction ends)
           MOVE 3 TO VT-NFLAGS
           MOVE 3 TO VT-FLAGCODE(1)
           MOVE 4 TO VT-FLAGCODE(2)
           MOVE 9 TO VT-FLAGCODE(3)
           MOVE 1 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-LINE
           MOVE LENGTH OF WS-LINE TO VT-ARGLEN(1)
           CALL "VANTRELL_SEND_TEXT" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
           ACCEPT WS-RELEASE FROM ENVIRONMENT "VANTRELL_TEST_RELEASE"
           IF WS-RELEASE NOT = SPACES
               PERFORM UNTIL WS-TRIES > 1200
                   CALL "CBL_CHECK_FILE_EXIST"
                       USING WS-RELEASE WS-FILE-INFO
                   END-CALL
                   IF RETURN-CODE = 0
                       EXIT PERFORM
                   END-IF
                   CALL "CBL_GC_NANOSLEEP" USING WS-NAP END-CALL
                   ADD 1 TO WS-TRIES
               END-PERFORM
           END-IF
      *>   EXEC CICS RETURN END-EXEC
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           MOVE 0 TO RETURN-CODE
           GOBACK.
