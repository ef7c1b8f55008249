      *> Test program: reads the counter record (CNTFILE, key CNT00001)
      *> and shows the READ's response code. A read that could not be
      *> done (the file held by someone else past the wait) is tried
      *> again by the next transaction (RETURN TRANSID WAIT), for as long
      *> as the terminal is there; a read that worked ends the session.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. WAITGM.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY VTCMDWS.
       01  WS-FILE                   PIC X(8) VALUE "CNTFILE".
       01  WS-KEY                    PIC X(8) VALUE "CNT00001".
       01  WS-LEN                    PIC S9(9) COMP-5 VALUE 40.
       01  WS-REC                    PIC X(40).
       01  WS-NEXT                   PIC X(4) VALUE "WAIT".
       01  WS-SCREEN.
           05 FILLER                 PIC X(10) VALUE "READ RESP ".
           05 WS-SHOW                PIC 9(8).
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
      *>   EXEC CICS READ FILE(WS-FILE) INTO(WS-REC) LENGTH(WS-LEN)
      *>        RIDFLD(WS-KEY) END-EXEC
           PERFORM VC-BEGIN
           MOVE 0 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VC-LEN
           PERFORM VC-ARG
           MOVE 1 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-REC
           MOVE LENGTH OF WS-REC TO VC-LEN
           PERFORM VC-ARG
           MOVE 3 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-LEN
           MOVE 4 TO VC-LEN
           PERFORM VC-ARG
           MOVE 5 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-KEY
           MOVE LENGTH OF WS-KEY TO VC-LEN
           PERFORM VC-ARG
           CALL "VANTRELL_READ" USING DFHEIBLK VT-ARGSBLK
      *>   -2: the terminal has gone; the program leaves, as a
      *>   translated program does.
           IF RETURN-CODE = -2
               GOBACK
           END-IF
           MOVE EIBRESP TO WS-SHOW
      *>   EXEC CICS SEND TEXT FROM(WS-SCREEN) ERASE FREEKB END-EXEC
           SET VC-PTR TO ADDRESS OF WS-SCREEN
           MOVE LENGTH OF WS-SCREEN TO VC-LEN
           PERFORM VC-SEND-TEXT
           IF EIBRESP = 0 AND WS-SHOW NOT = 0
      *>       EXEC CICS RETURN TRANSID(WS-NEXT) END-EXEC
               SET VC-NAME-PTR TO ADDRESS OF WS-NEXT
               MOVE 4 TO VC-NAME-LEN
               PERFORM VC-RETURN-TRANSID
           ELSE
      *>       EXEC CICS RETURN END-EXEC
               PERFORM VC-BEGIN
               CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           END-IF
           MOVE 0 TO RETURN-CODE
           GOBACK.
       COPY VTCMD.
