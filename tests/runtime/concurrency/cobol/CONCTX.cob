      *> Transaction program of the shared-file tests. Every transaction
      *> runs this program again (RETURN TRANSID CONC with a COMMAREA
      *> that carries the transaction number). Environment:
      *>   CONC_SESSION  session number 1-9
      *>   CONC_ITERS    transactions to run
      *>   CONC_MODE     UPD (default), KILL, MOVE, SUM, FILL, RDWR, RDDL
      *> UPD, transaction i (from 0):
      *>   WRITE K + (session * 100000 + 1000 + i)      (keys of its own)
      *>   READ K0000001, add 1 to its counter, REWRITE  (one shared key)
      *>   DELETE K + (100 + i)                          (keys shared by all:
      *>                                                  0, or -1 when gone)
      *> KILL: transaction 0 writes K0090001-K0090005; transaction 1 writes
      *> K0090999, shows "CONCTX WAITING" and then never ends.
      *> MOVE: READ UPDATE K0000002, add 1 to its counter, REWRITE; the same
      *> for K0000003 (the two counters stay equal between transactions).
      *> SUM: READ K0000002 and K0000003; their counters must be equal
      *> ("CONCTX SUM BROKEN" and code 12 otherwise).
      *> FILL: WRITE 300 keys of its own (session * 100000 + 1000 + j).
      *> RDWR: READ K0000001 (no UPDATE), then WRITE the key
      *> session * 100000 + 1000 + i; RDDL: the same READ, then DELETE
      *> that key by its key (the test loads those keys first).
      *> Any unexpected response ends the session with code 12.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CONCTX.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       01 WS-FILE    PIC X(8) VALUE "CUST".
       01 WS-KEY     PIC X(8).
       01 WS-LEN     PIC S9(9) COMP-5 VALUE 80.
       01 WS-REC.
          05 WS-ID      PIC X(8).
          05 WS-REGION  PIC X(4).
          05 WS-NAME    PIC X(20).
          05 WS-FILL.
             10 WS-COUNT PIC X(7).
             10 FILLER   PIC X(41).
       01 WS-COUNT-N PIC 9(7).
       01 WS-COUNT-2 PIC 9(7).
       01 WS-UPDATE  PIC 9 VALUE 0.
       01 WS-J       PIC 9(4).
       01 WS-RC      PIC S9(9) COMP-5.
       01 WS-ENV     PIC X(8).
       01 WS-SESSION PIC 9.
       01 WS-ITERS   PIC 9(4).
       01 WS-MODE    PIC X(4).
       01 WS-N       PIC 9(7).
       01 WS-MOD2    PIC 99.
       01 WS-CA.
          05 WS-CA-I PIC 9(4).
       01 WS-NEXT    PIC X(4) VALUE "CONC".
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA.
          05 CA-I    PIC 9(4).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           MOVE SPACES TO WS-ENV
           ACCEPT WS-ENV FROM ENVIRONMENT "CONC_SESSION"
           MOVE FUNCTION NUMVAL(WS-ENV) TO WS-SESSION
           MOVE SPACES TO WS-ENV
           ACCEPT WS-ENV FROM ENVIRONMENT "CONC_ITERS"
           MOVE FUNCTION NUMVAL(WS-ENV) TO WS-ITERS
           MOVE SPACES TO WS-MODE
           ACCEPT WS-MODE FROM ENVIRONMENT "CONC_MODE"
           IF EIBCALEN = 0
              MOVE 0 TO WS-CA-I
           ELSE
              MOVE CA-I TO WS-CA-I
           END-IF
           EVALUATE WS-MODE
              WHEN "KILL" PERFORM KILL-TX
              WHEN "MOVE" PERFORM MOVE-TX
              WHEN "SUM " PERFORM SUM-TX
              WHEN "FILL" PERFORM FILL-TX
              WHEN "RDWR" PERFORM READ-THEN-CHANGE-TX
              WHEN "RDDL" PERFORM READ-THEN-CHANGE-TX
              WHEN OTHER PERFORM UPDATE-TX
           END-EVALUATE
           ADD 1 TO WS-CA-I
           IF WS-CA-I < WS-ITERS
              PERFORM RETURN-NEXT
           END-IF
           MOVE 0 TO RETURN-CODE
           GOBACK.

       UPDATE-TX.
           COMPUTE WS-N = WS-SESSION * 100000 + 1000 + WS-CA-I
           PERFORM WRITE-N
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF
           MOVE "K0000001" TO WS-KEY
           PERFORM READ-KEY
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF
           IF WS-COUNT IS NUMERIC
              MOVE WS-COUNT TO WS-COUNT-N
           ELSE
              MOVE 0 TO WS-COUNT-N
           END-IF
           ADD 1 TO WS-COUNT-N
           MOVE WS-COUNT-N TO WS-COUNT
           PERFORM REWRITE-REC
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF
           COMPUTE WS-N = 100 + WS-CA-I
           MOVE SPACES TO WS-KEY
           STRING "K" WS-N DELIMITED BY SIZE INTO WS-KEY
           PERFORM DELETE-KEY
           IF WS-RC NOT = 0 AND WS-RC NOT = -1
              PERFORM FAIL
           END-IF
           DISPLAY "CONCTX " WS-SESSION " TX " WS-CA-I " COUNT "
                   WS-COUNT-N " DELETE " WS-KEY " " WS-RC.

       MOVE-TX.
           MOVE 1 TO WS-UPDATE
           MOVE "K0000002" TO WS-KEY
           PERFORM BUMP-KEY
           MOVE "K0000003" TO WS-KEY
           PERFORM BUMP-KEY
           MOVE 0 TO WS-UPDATE
           DISPLAY "CONCTX " WS-SESSION " MOVE " WS-CA-I.

       BUMP-KEY.
           PERFORM READ-KEY
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF
           PERFORM COUNT-OF-REC
           ADD 1 TO WS-COUNT-N
           MOVE WS-COUNT-N TO WS-COUNT
           PERFORM REWRITE-REC
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF.

       SUM-TX.
           MOVE "K0000002" TO WS-KEY
           PERFORM READ-KEY
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF
           PERFORM COUNT-OF-REC
           MOVE WS-COUNT-N TO WS-COUNT-2
           MOVE "K0000003" TO WS-KEY
           PERFORM READ-KEY
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF
           PERFORM COUNT-OF-REC
           IF WS-COUNT-N NOT = WS-COUNT-2
              DISPLAY "CONCTX SUM BROKEN " WS-COUNT-2 " " WS-COUNT-N
              PERFORM FAIL
           END-IF
           DISPLAY "CONCTX " WS-SESSION " SUM " WS-COUNT-N.

       COUNT-OF-REC.
           IF WS-COUNT IS NUMERIC
              MOVE WS-COUNT TO WS-COUNT-N
           ELSE
              MOVE 0 TO WS-COUNT-N
           END-IF.

       FILL-TX.
           PERFORM VARYING WS-J FROM 0 BY 1 UNTIL WS-J >= 300
              COMPUTE WS-N = WS-SESSION * 100000 + 1000 + WS-J
              PERFORM WRITE-N
              IF WS-RC NOT = 0
                 PERFORM FAIL
              END-IF
           END-PERFORM
           DISPLAY "CONCTX " WS-SESSION " FILLED".

       READ-THEN-CHANGE-TX.
           MOVE "K0000001" TO WS-KEY
           PERFORM READ-KEY
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF
           COMPUTE WS-N = WS-SESSION * 100000 + 1000 + WS-CA-I
           IF WS-MODE = "RDWR"
              PERFORM WRITE-N
           ELSE
              MOVE SPACES TO WS-KEY
              STRING "K" WS-N DELIMITED BY SIZE INTO WS-KEY
              PERFORM DELETE-KEY
           END-IF
           IF WS-RC NOT = 0
              PERFORM FAIL
           END-IF.

       KILL-TX.
           IF WS-CA-I = 0
              PERFORM VARYING WS-N FROM 90001 BY 1 UNTIL WS-N > 90005
                 PERFORM WRITE-N
                 IF WS-RC NOT = 0
                    PERFORM FAIL
                 END-IF
              END-PERFORM
           ELSE
              MOVE 90999 TO WS-N
              PERFORM WRITE-N
              DISPLAY "CONCTX WAITING"
      *>       A record dump flushes standard output, so the test sees
      *>       the line above; the transaction then never ends.
              MOVE "K0000002" TO WS-KEY
              PERFORM READ-KEY
              PERFORM UNTIL 1 = 0
                 CALL "C$SLEEP" USING 1
              END-PERFORM
           END-IF.

       FAIL.
           DISPLAY "CONCTX " WS-SESSION " TX " WS-CA-I " FAILED "
                   WS-KEY " " WS-RC
           MOVE 12 TO RETURN-CODE
           GOBACK.

       RETURN-NEXT.
           MOVE 0 TO VT-NFLAGS
           MOVE 2 TO VT-NARGS
           MOVE 5 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-NEXT
           MOVE LENGTH OF WS-NEXT TO VT-ARGLEN(1)
           MOVE 1 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-CA
           MOVE LENGTH OF WS-CA TO VT-ARGLEN(2)
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK.

       WRITE-N.
           MOVE SPACES TO WS-REC
           STRING "K" WS-N DELIMITED BY SIZE INTO WS-ID
      *>   A region of its own (S + session + last two digits): no
      *>   duplicate alternate key, so WRITE completes with status 00.
           MOVE FUNCTION MOD(WS-N, 100) TO WS-MOD2
           STRING "S" WS-SESSION WS-MOD2 DELIMITED BY SIZE
                  INTO WS-REGION
           STRING "SESS" WS-SESSION " TX " WS-CA-I
                  DELIMITED BY SIZE INTO WS-NAME
           MOVE ALL "." TO WS-FILL
           MOVE WS-ID TO WS-KEY
           MOVE 0 TO VT-NFLAGS
           MOVE 3 TO VT-NARGS
           MOVE 0 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VT-ARGLEN(1)
           MOVE 1 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-REC
           MOVE LENGTH OF WS-REC TO VT-ARGLEN(2)
           MOVE 5 TO VT-ARGCODE(3)
           SET VT-ARGPTR(3) TO ADDRESS OF WS-KEY
           MOVE LENGTH OF WS-KEY TO VT-ARGLEN(3)
           CALL "VANTRELL_WRITE_FILE" USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO WS-RC.

       READ-KEY.
           MOVE 0 TO VT-NFLAGS
           IF WS-UPDATE = 1
              MOVE 1 TO VT-NFLAGS
              MOVE 6 TO VT-FLAGCODE(1)
           END-IF
           MOVE 4 TO VT-NARGS
           MOVE 0 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VT-ARGLEN(1)
           MOVE 1 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-REC
           MOVE LENGTH OF WS-REC TO VT-ARGLEN(2)
           MOVE 3 TO VT-ARGCODE(3)
           SET VT-ARGPTR(3) TO ADDRESS OF WS-LEN
           MOVE 4 TO VT-ARGLEN(3)
           MOVE 5 TO VT-ARGCODE(4)
           SET VT-ARGPTR(4) TO ADDRESS OF WS-KEY
           MOVE LENGTH OF WS-KEY TO VT-ARGLEN(4)
           CALL "VANTRELL_READ" USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO WS-RC.

       REWRITE-REC.
           MOVE 0 TO VT-NFLAGS
           MOVE 2 TO VT-NARGS
           MOVE 0 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VT-ARGLEN(1)
           MOVE 1 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-REC
           MOVE LENGTH OF WS-REC TO VT-ARGLEN(2)
           CALL "VANTRELL_REWRITE" USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO WS-RC.

       DELETE-KEY.
           MOVE 0 TO VT-NFLAGS
           MOVE 2 TO VT-NARGS
           MOVE 0 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VT-ARGLEN(1)
           MOVE 5 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-KEY
           MOVE LENGTH OF WS-KEY TO VT-ARGLEN(2)
           CALL "VANTRELL_DELETE" USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO WS-RC.
