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
           SET VC-NAME-PTR TO ADDRESS OF WS-XB
           MOVE 8 TO VC-NAME-LEN
           SET VC-CA-PTR TO ADDRESS OF WS-CA
           MOVE 40 TO VC-CA-LEN
           MOVE "Y" TO VC-HAS-LENGTH
           MOVE 50 TO VC-LENGTH
           PERFORM VC-XCTL
           MOVE "XCTL toolong" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a program that cannot be found: 27, EIBRESP2 1
           SET VC-NAME-PTR TO ADDRESS OF WS-MISSING
           SET VC-CA-PTR TO NULL
           MOVE "N" TO VC-HAS-LENGTH
           PERFORM VC-XCTL
           MOVE "XCTL missing" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   two good requests: only the second runs
           SET VC-NAME-PTR TO ADDRESS OF WS-XA
           PERFORM VC-XCTL
           MOVE "XCTL first" TO WS-TAG
           PERFORM SHOW-RESULT
           SET VC-NAME-PTR TO ADDRESS OF WS-XB
           SET VC-CA-PTR TO ADDRESS OF WS-CA
           MOVE "Y" TO VC-HAS-LENGTH
           MOVE 3 TO VC-LENGTH
           PERFORM VC-XCTL
           MOVE "XCTL second" TO WS-TAG
           PERFORM SHOW-RESULT
           DISPLAY "XCTLER done"
           MOVE 0 TO RETURN-CODE
           GOBACK.
       COPY SHOWPR.
