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
           SET VC-NAME-PTR TO ADDRESS OF WS-NOPE
           MOVE LENGTH OF WS-NOPE TO VC-NAME-LEN
           SET VC-CA-PTR TO NULL
           MOVE "Y" TO VC-HAS-LENGTH
           MOVE 10 TO VC-LENGTH
           PERFORM VC-XCTL.
       COPY VTCMD.
