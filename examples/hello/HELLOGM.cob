      *> The good-morning transaction of the hello example: greets the
      *> terminal with plain text and ends the session. The EXEC CICS
      *> statements are written as the translator turns them into
      *> calls of the runtime's entry points.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. HELLOGM.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
      *> SEND TEXT writes from the top left corner and wraps every 80
      *> characters, so each line of the greeting is 80 wide.
       01  WS-GREETING.
           05 FILLER PIC X(80) VALUE
              "Good morning from Vantrell!".
           05 FILLER PIC X(80) VALUE SPACES.
           05 FILLER PIC X(80) VALUE
              "Sent by program HELLOGM with EXEC CICS SEND TEXT;".
           05 FILLER PIC X(80) VALUE
              "it then ended the session with EXEC CICS RETURN.".
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
      *>   EXEC CICS SEND TEXT FROM(WS-GREETING) ERASE FREEKB END-EXEC
           MOVE 2 TO VT-NFLAGS
           MOVE 3 TO VT-FLAGCODE(1)
           MOVE 4 TO VT-FLAGCODE(2)
           MOVE 1 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-GREETING
           MOVE LENGTH OF WS-GREETING TO VT-ARGLEN(1)
           CALL "VANTRELL_SEND_TEXT" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
      *>   EXEC CICS RETURN END-EXEC
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           GOBACK.
