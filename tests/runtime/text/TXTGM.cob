      *> Test program: a good-morning transaction that clears the
      *> screen with SEND CONTROL, writes a text longer than one line
      *> with SEND TEXT and ends the session with RETURN.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. TXTGM.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY VTCMDWS.
       01  WS-TEXT.
           05 FILLER                 PIC X(80) VALUE ALL "A".
           05 FILLER                 PIC X(20) VALUE "SECOND LINE".
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
      *>   EXEC CICS SEND CONTROL ERASE ALARM END-EXEC
           PERFORM VC-BEGIN
           MOVE 5 TO VC-CODE
           PERFORM VC-FLAG
           MOVE 1 TO VC-CODE
           PERFORM VC-FLAG
           CALL "VANTRELL_SEND_CONTROL" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
      *>   EXEC CICS SEND TEXT FROM(WS-TEXT) FREEKB END-EXEC
           PERFORM VC-BEGIN
           MOVE 4 TO VC-CODE
           PERFORM VC-FLAG
           MOVE 1 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-TEXT
           MOVE LENGTH OF WS-TEXT TO VC-LEN
           PERFORM VC-ARG
           CALL "VANTRELL_SEND_TEXT" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
      *>   EXEC CICS RETURN END-EXEC
           PERFORM VC-BEGIN
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           GOBACK.
       COPY VTCMD.
