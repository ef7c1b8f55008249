       IDENTIFICATION DIVISION.
       PROGRAM-ID. ENQHOLD.
      *> ENQ on the 12-character resource of env VT_RESOURCE, then
      *> ends with return code 12 while still holding it, or with
      *> ABEND SECTION (ret 5) when VT_ENQ_END is S, STOP RUN (status
      *> 3) when it is R, a call of a missing program (libcob ends the
      *> run unit) when it is E, or sleeps until the process is ended
      *> when it is W. With VT_ENQ_SHOW Y it then shows the resource
      *> name on the terminal (for an emulator waiting for a screen).
      *> An ENQ that gives -2 (the terminal has gone) makes it leave.
      *> F is W after a step a test can see: the program waits (a
      *> minute at most) for the file named by VT_ENQ_GO, shows
      *> "GO SEEN", and then sleeps as W does, still holding the ENQ.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-RES PIC X(12).
       01 WS-END PIC X VALUE SPACE.
       01 WS-SECONDS PIC 9(4) COMP-5 VALUE 1.
       01 WS-SHOW PIC X VALUE SPACE.
       01 WS-SEEN PIC X(7) VALUE "GO SEEN".
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
           ACCEPT WS-RES FROM ENVIRONMENT "VT_RESOURCE"
           SET VC-NAME-PTR TO ADDRESS OF WS-RES
           MOVE 12 TO VC-NAME-LEN VC-LENGTH
           PERFORM VC-ENQ
      *>   -2: the terminal has gone while the ENQ waited; the program
      *>   leaves, as a translated program does.
           IF RETURN-CODE = -2
               GOBACK
           END-IF
           MOVE "enq" TO WS-TAG
           PERFORM SHOW-RESULT
           ACCEPT WS-SHOW FROM ENVIRONMENT "VT_ENQ_SHOW"
           IF WS-SHOW = "Y"
      *>       SEND TEXT FROM(WS-RES) ERASE FREEKB WAIT
               SET VC-PTR TO ADDRESS OF WS-RES
               MOVE 12 TO VC-LEN
               PERFORM VC-SEND-TEXT-NOW
           END-IF
           ACCEPT WS-END FROM ENVIRONMENT "VT_ENQ_END"
           IF WS-END = "S"
               PERFORM VC-BEGIN
               MOVE 5 TO VT-RET
               CALL "VANTRELL_ABEND_SECTION" USING DFHEIBLK VT-ARGSBLK
           END-IF
           IF WS-END = "R"
               STOP RUN RETURNING 3
           END-IF
           IF WS-END = "E"
               CALL "NOSUCHPG"
           END-IF
           IF WS-END = "F"
               ACCEPT VC-WAIT-FILE FROM ENVIRONMENT "VT_ENQ_GO"
               PERFORM VC-WAIT-FOR-FILE
      *>       SEND TEXT FROM(WS-SEEN) ERASE FREEKB WAIT
               SET VC-PTR TO ADDRESS OF WS-SEEN
               MOVE 7 TO VC-LEN
               PERFORM VC-SEND-TEXT-NOW
               MOVE "W" TO WS-END
           END-IF
           IF WS-END = "W"
               PERFORM UNTIL WS-END = SPACE
                   CALL "C$SLEEP" USING WS-SECONDS
               END-PERFORM
           END-IF
           MOVE 12 TO RETURN-CODE
           GOBACK.
       COPY SHOWPR.
