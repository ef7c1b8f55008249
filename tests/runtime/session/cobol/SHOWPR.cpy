      *> Shows the outcome of the last command call on one line:
      *> "<tag> rc=<RETURN-CODE> resp=<EIBRESP> resp2=.. jump=..".
       SHOW-RESULT.
           MOVE RETURN-CODE TO WS-ED-RC
           MOVE EIBRESP TO WS-ED-RESP
           MOVE EIBRESP2 TO WS-ED-RESP2
           MOVE VT-JUMP TO WS-ED-JUMP
           DISPLAY FUNCTION TRIM(WS-TAG) " rc=" FUNCTION TRIM(WS-ED-RC)
               " resp=" FUNCTION TRIM(WS-ED-RESP)
               " resp2=" FUNCTION TRIM(WS-ED-RESP2)
               " jump=" FUNCTION TRIM(WS-ED-JUMP)
           MOVE 0 TO RETURN-CODE.
      *> A command that fails with LENGERR (22): XCTL with LENGTH and
      *> no COMMAREA.
       FAIL-LENGERR.
           MOVE 0 TO VT-NFLAGS
           MOVE 2 TO VT-NARGS
           MOVE 2 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-NOPE
           MOVE LENGTH OF WS-NOPE TO VT-ARGLEN(1)
           MOVE 3 TO VT-ARGCODE(2)
           MOVE 10 TO WS-LENGTH
           SET VT-ARGPTR(2) TO ADDRESS OF WS-LENGTH
           MOVE 4 TO VT-ARGLEN(2)
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK.
