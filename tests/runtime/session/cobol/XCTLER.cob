       IDENTIFICATION DIVISION.
       PROGRAM-ID. XCTLER.
      *> XCTL: length errors, a missing program, two requests (the
      *> last wins); keeps running until it returns.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-MISSING PIC X(8) VALUE "MISSING1".
       01 WS-XA PIC X(8) VALUE "XCTLA".
       01 WS-XB PIC X(8) VALUE "XCTLED".
       01 WS-CA PIC X(40) VALUE "HELLOWORLD".
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
      *>   LENGTH without COMMAREA: 22, EIBRESP2 26
           PERFORM FAIL-LENGERR
           MOVE "XCTL nocommarea" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   LENGTH 50 over a 40-byte COMMAREA: 22, EIBRESP2 28
           MOVE 0 TO VT-NFLAGS
           MOVE 3 TO VT-NARGS
           MOVE 2 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-XB
           MOVE 8 TO VT-ARGLEN(1)
           MOVE 1 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-CA
           MOVE 40 TO VT-ARGLEN(2)
           MOVE 3 TO VT-ARGCODE(3)
           MOVE 50 TO WS-LENGTH
           SET VT-ARGPTR(3) TO ADDRESS OF WS-LENGTH
           MOVE 4 TO VT-ARGLEN(3)
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK
           MOVE "XCTL toolong" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a program that cannot be found: 27, EIBRESP2 1
           MOVE 1 TO VT-NARGS
           SET VT-ARGPTR(1) TO ADDRESS OF WS-MISSING
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK
           MOVE "XCTL missing" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   two good requests: only the second runs
           SET VT-ARGPTR(1) TO ADDRESS OF WS-XA
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK
           MOVE "XCTL first" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 3 TO VT-NARGS
           SET VT-ARGPTR(1) TO ADDRESS OF WS-XB
           MOVE 3 TO WS-LENGTH
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK
           MOVE "XCTL second" TO WS-TAG
           PERFORM SHOW-RESULT
           DISPLAY "XCTLER done"
           MOVE 0 TO RETURN-CODE
           GOBACK.
       COPY SHOWPR.
