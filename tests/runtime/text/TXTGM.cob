      *> Test program: a good-morning transaction that clears the
      *> screen with SEND CONTROL, writes a text longer than one line
      *> with SEND TEXT and ends the session with RETURN.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. TXTGM.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       01  WS-TEXT.
           05 FILLER                 PIC X(80) VALUE ALL "A".
           05 FILLER                 PIC X(20) VALUE "SECOND LINE".
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
      *>   EXEC CICS SEND CONTROL ERASE ALARM END-EXEC
           MOVE 2 TO VT-NFLAGS
           MOVE 5 TO VT-FLAGCODE(1)
           MOVE 1 TO VT-FLAGCODE(2)
           MOVE 0 TO VT-NARGS
           CALL "VANTRELL_SEND_CONTROL" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
      *>   EXEC CICS SEND TEXT FROM(WS-TEXT) FREEKB END-EXEC
           MOVE 1 TO VT-NFLAGS
           MOVE 4 TO VT-FLAGCODE(1)
           MOVE 1 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-TEXT
           MOVE LENGTH OF WS-TEXT TO VT-ARGLEN(1)
           CALL "VANTRELL_SEND_TEXT" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
      *>   EXEC CICS RETURN END-EXEC
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           GOBACK.
