       IDENTIFICATION DIVISION.
       PROGRAM-ID. RETTO.
      *> RETURN TRANSID <env VT_NEXT_TRANSID> with a 20-byte COMMAREA
      *> (none when VT_NO_COMMAREA is Y). When VT_GATE names a FIFO,
      *> waits for a line from it first, so that the test can act
      *> while the transaction is still running. With VT_SEND_LEAVE Y
      *> it then sends its COMMAREA as text and, when the terminal has
      *> gone (-2), leaves with that code as a program does.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT GATE ASSIGN TO WS-GATE-PATH
               ORGANIZATION LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD GATE.
       01 GATE-LINE PIC X(10).
       WORKING-STORAGE SECTION.
       01 WS-GATE-PATH PIC X(200) VALUE SPACES.
       01 WS-NEXT PIC X(8) VALUE SPACES.
       01 WS-NOCA PIC X VALUE SPACE.
       01 WS-SEND PIC X VALUE SPACE.
       01 WS-CA PIC X(20) VALUE "ABCDEFGHIJKLMNOPQRST".
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
           ACCEPT WS-GATE-PATH FROM ENVIRONMENT "VT_GATE"
           IF WS-GATE-PATH NOT = SPACES
               OPEN INPUT GATE
               READ GATE END-READ
               CLOSE GATE
           END-IF
           ACCEPT WS-SEND FROM ENVIRONMENT "VT_SEND_LEAVE"
           IF WS-SEND = "Y"
      *>       SEND TEXT FROM(WS-CA) ERASE
               PERFORM VC-BEGIN
               MOVE 3 TO VC-CODE
               PERFORM VC-FLAG
               MOVE 1 TO VC-CODE
               SET VC-PTR TO ADDRESS OF WS-CA
               MOVE LENGTH OF WS-CA TO VC-LEN
               PERFORM VC-ARG
               CALL "VANTRELL_SEND_TEXT" USING DFHEIBLK VT-ARGSBLK
               IF RETURN-CODE = -2
                   GOBACK
               END-IF
           END-IF
           ACCEPT WS-NEXT FROM ENVIRONMENT "VT_NEXT_TRANSID"
           ACCEPT WS-NOCA FROM ENVIRONMENT "VT_NO_COMMAREA"
           SET VC-NAME-PTR TO ADDRESS OF WS-NEXT
           MOVE LENGTH OF WS-NEXT TO VC-NAME-LEN
           SET VC-CA-PTR TO NULL
           IF WS-NOCA NOT = "Y"
               SET VC-CA-PTR TO ADDRESS OF WS-CA
               MOVE LENGTH OF WS-CA TO VC-CA-LEN
           END-IF
           PERFORM VC-RETURN-TRANSID
           MOVE "RETTO return" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 0 TO RETURN-CODE
           GOBACK.
       COPY SHOWPR.
