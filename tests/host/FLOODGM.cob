      *> Test program: a good-morning transaction that adds 1 to the
      *> counter of record CNT00001 in file CNTFILE (READ, REWRITE:
      *> from there on the transaction holds the data file), shows it.
      *> The session that sets the counter to 1 then waits for the file
      *> named by VANTRELL_TEST_RELEASE (a minute at most) and sends
      *> screen after screen until a SEND fails: then it leaves on the
      *> command's jump, as a translated program does, with the
      *> command's result in RETURN-CODE. Other sessions end at once.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FLOODGM.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY VTCMDWS.
       01  WS-FILE                   PIC X(8) VALUE "CNTFILE".
       01  WS-KEY                    PIC X(8) VALUE "CNT00001".
       01  WS-LEN                    PIC S9(9) COMP-5 VALUE 40.
       01  WS-REC.
           05 WS-ID                  PIC X(8).
           05 WS-COUNT               PIC 9(7).
           05 FILLER                 PIC X(25).
       01  WS-SCREEN.
           05 FILLER                 PIC X(6) VALUE "COUNT ".
           05 WS-SHOW                PIC 9(7).
           05 FILLER                 PIC X(1887) VALUE ALL "*".
       01  WS-SENT                   PIC 9(7) VALUE 0.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
      *>   EXEC CICS READ FILE(WS-FILE) INTO(WS-REC) LENGTH(WS-LEN)
      *>        RIDFLD(WS-KEY) END-EXEC
           PERFORM FILE-AND-RECORD
           MOVE 3 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-LEN
           MOVE 4 TO VC-LEN
           PERFORM VC-ARG
           MOVE 5 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-KEY
           MOVE LENGTH OF WS-KEY TO VC-LEN
           PERFORM VC-ARG
           CALL "VANTRELL_READ" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
           ADD 1 TO WS-COUNT
      *>   EXEC CICS REWRITE FILE(WS-FILE) FROM(WS-REC) END-EXEC
           PERFORM FILE-AND-RECORD
           CALL "VANTRELL_REWRITE" USING DFHEIBLK VT-ARGSBLK
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
           MOVE WS-COUNT TO WS-SHOW
           PERFORM SEND-SCREEN
           IF VT-JUMP NOT = 0
               GOBACK
           END-IF
           IF WS-COUNT = 1
               ACCEPT VC-WAIT-FILE
                   FROM ENVIRONMENT "VANTRELL_TEST_RELEASE"
               PERFORM VC-WAIT-FOR-FILE
               PERFORM UNTIL WS-SENT > 200000
                   PERFORM SEND-SCREEN
                   IF VT-JUMP NOT = 0
                       GOBACK
                   END-IF
                   ADD 1 TO WS-SENT
               END-PERFORM
           END-IF
      *>   EXEC CICS RETURN END-EXEC
           PERFORM VC-BEGIN
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           MOVE 0 TO RETURN-CODE
           GOBACK.

       SEND-SCREEN.
      *>   EXEC CICS SEND TEXT FROM(WS-SCREEN) ERASE FREEKB WAIT END-EXEC
           SET VC-PTR TO ADDRESS OF WS-SCREEN
           MOVE LENGTH OF WS-SCREEN TO VC-LEN
           PERFORM VC-SEND-TEXT-NOW.

      *> FILE (0) and the record area (1): the options READ and REWRITE
      *> start with.
       FILE-AND-RECORD.
           PERFORM VC-BEGIN
           MOVE 0 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VC-LEN
           PERFORM VC-ARG
           MOVE 1 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-REC
           MOVE LENGTH OF WS-REC TO VC-LEN
           PERFORM VC-ARG.
       COPY VTCMD.
