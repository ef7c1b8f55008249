      *> Paragraphs that build the argument block (VTARGS.cpy) the way
      *> the translator does and call one entry point. Operands are in
      *> VTCMDWS.cpy; option codes are positions in the command's
      *> alphabetical option lists. For a block of one's own: PERFORM
      *> VC-BEGIN, then for each flag MOVE its code TO VC-CODE and
      *> PERFORM VC-FLAG, and for each argument MOVE its code TO
      *> VC-CODE, SET VC-PTR TO its address, MOVE its length TO VC-LEN
      *> and PERFORM VC-ARG.
       VC-BEGIN.
           MOVE 0 TO VT-NFLAGS VT-NARGS.
       VC-FLAG.
           ADD 1 TO VT-NFLAGS
           MOVE VC-CODE TO VT-FLAGCODE(VT-NFLAGS).
       VC-ARG.
           ADD 1 TO VT-NARGS
           MOVE VC-CODE TO VT-ARGCODE(VT-NARGS)
           SET VT-ARGPTR(VT-NARGS) TO VC-PTR
           MOVE VC-LEN TO VT-ARGLEN(VT-NARGS).
      *> PROGRAM (2), then COMMAREA (1) and LENGTH (3) when given: the
      *> options LINK and XCTL share.
       VC-PROGRAM-OPTIONS.
           PERFORM VC-BEGIN
           MOVE 2 TO VC-CODE
           SET VC-PTR TO VC-NAME-PTR
           MOVE VC-NAME-LEN TO VC-LEN
           PERFORM VC-ARG
           IF VC-CA-PTR NOT = NULL
               MOVE 1 TO VC-CODE
               SET VC-PTR TO VC-CA-PTR
               MOVE VC-CA-LEN TO VC-LEN
               PERFORM VC-ARG
           END-IF
           IF VC-HAS-LENGTH = "Y"
               MOVE 3 TO VC-CODE
               SET VC-PTR TO ADDRESS OF VC-LENGTH
               MOVE 4 TO VC-LEN
               PERFORM VC-ARG
           END-IF.
      *> EXEC CICS LINK PROGRAM(name) [COMMAREA(ca)] [LENGTH(n)]
       VC-LINK.
           PERFORM VC-PROGRAM-OPTIONS
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK.
      *> EXEC CICS XCTL PROGRAM(name) [COMMAREA(ca)] [LENGTH(n)]
       VC-XCTL.
           PERFORM VC-PROGRAM-OPTIONS
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK.
      *> RESOURCE (2) and LENGTH (0): the options of ENQ and DEQ.
       VC-RESOURCE-OPTIONS.
           PERFORM VC-BEGIN
           MOVE 2 TO VC-CODE
           SET VC-PTR TO VC-NAME-PTR
           MOVE VC-NAME-LEN TO VC-LEN
           PERFORM VC-ARG
           MOVE 0 TO VC-CODE
           SET VC-PTR TO ADDRESS OF VC-LENGTH
           MOVE 4 TO VC-LEN
           PERFORM VC-ARG.
      *> EXEC CICS ENQ RESOURCE(name) LENGTH(n)
       VC-ENQ.
           PERFORM VC-RESOURCE-OPTIONS
           CALL "VANTRELL_ENQ" USING DFHEIBLK VT-ARGSBLK.
      *> EXEC CICS DEQ RESOURCE(name) LENGTH(n)
       VC-DEQ.
           PERFORM VC-RESOURCE-OPTIONS
           CALL "VANTRELL_DEQ" USING DFHEIBLK VT-ARGSBLK.
      *> EXEC CICS HANDLE ABEND LABEL(VC-LABEL)
       VC-HANDLE-ABEND-LABEL.
           PERFORM VC-BEGIN
           MOVE 0 TO VC-CODE
           SET VC-PTR TO ADDRESS OF VC-LABEL
           MOVE 4 TO VC-LEN
           PERFORM VC-ARG
           CALL "VANTRELL_HANDLE_ABEND" USING DFHEIBLK VT-ARGSBLK.
      *> EXEC CICS RETURN TRANSID(name) [COMMAREA(ca)]
       VC-RETURN-TRANSID.
           PERFORM VC-BEGIN
           MOVE 5 TO VC-CODE
           SET VC-PTR TO VC-NAME-PTR
           MOVE VC-NAME-LEN TO VC-LEN
           PERFORM VC-ARG
           IF VC-CA-PTR NOT = NULL
               MOVE 1 TO VC-CODE
               SET VC-PTR TO VC-CA-PTR
               MOVE VC-CA-LEN TO VC-LEN
               PERFORM VC-ARG
           END-IF
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK.
      *> EXEC CICS SEND TEXT FROM(the VC-LEN bytes at VC-PTR) ERASE
      *>      FREEKB
       VC-SEND-TEXT.
           PERFORM VC-BEGIN
           PERFORM VC-SEND-TEXT-FLAGS.
      *> ERASE, FREEKB, FROM and the call, after VC-BEGIN.
       VC-SEND-TEXT-FLAGS.
           MOVE 3 TO VC-CODE
           PERFORM VC-FLAG
           MOVE 4 TO VC-CODE
           PERFORM VC-FLAG
           MOVE 1 TO VC-CODE
           PERFORM VC-ARG
           CALL "VANTRELL_SEND_TEXT" USING DFHEIBLK VT-ARGSBLK.
      *> The same with WAIT: shown at once, not when the transaction
      *> ends (for a program that goes on, or waits, after it).
       VC-SEND-TEXT-NOW.
           PERFORM VC-BEGIN
           MOVE 9 TO VC-CODE
           PERFORM VC-FLAG
           PERFORM VC-SEND-TEXT-FLAGS.
      *> Waits until the file named by VC-WAIT-FILE exists, a minute at
      *> most (not a command: a step a test can make happen).
       VC-WAIT-FOR-FILE.
           MOVE 0 TO VC-WAIT-TRIES
           PERFORM UNTIL VC-WAIT-TRIES > 1200
               CALL "CBL_CHECK_FILE_EXIST"
                   USING VC-WAIT-FILE VC-WAIT-INFO
               END-CALL
               IF RETURN-CODE = 0
                   EXIT PERFORM
               END-IF
               CALL "CBL_GC_NANOSLEEP" USING VC-WAIT-NAP END-CALL
               ADD 1 TO VC-WAIT-TRIES
           END-PERFORM.
