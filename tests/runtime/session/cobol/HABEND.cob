       IDENTIFICATION DIVISION.
       PROGRAM-ID. HABEND.
      *> HANDLE ABEND LABEL, CANCEL and RESET as seen through jump;
      *> BEGIN SECTION; ABEND; a failure inside a command.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-ABCODE PIC X(4) VALUE "ASRA".
       01 WS-BAD PIC X(4) VALUE X"FFFEFDFC".
       01 WS-SHORT PIC X(2) VALUE "AB".
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
           MOVE 3 TO WS-LABEL
           PERFORM SET-LABEL
           PERFORM FAIL-LENGERR
           MOVE "label3" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 1 TO VT-NFLAGS
           MOVE 1 TO VT-FLAGCODE(1)
           PERFORM HANDLE-FLAG
           PERFORM HANDLE-FLAG
           PERFORM FAIL-LENGERR
           MOVE "cancel2" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 1 TO VT-NFLAGS
           MOVE 2 TO VT-FLAGCODE(1)
           PERFORM HANDLE-FLAG
           PERFORM FAIL-LENGERR
           MOVE "reset1" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 1 TO VT-NFLAGS
           MOVE 2 TO VT-FLAGCODE(1)
           PERFORM HANDLE-FLAG
           PERFORM FAIL-LENGERR
           MOVE "reset2" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   BEGIN SECTION clears jump
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_BEGIN_SECTION" USING DFHEIBLK VT-ARGSBLK
           MOVE "begin" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   ABEND ABCODE ASRA: -2, jump -1
           PERFORM VC-BEGIN
           MOVE 0 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-ABCODE
           MOVE 4 TO VC-LEN
           PERFORM VC-ARG
           CALL "VANTRELL_ABEND" USING DFHEIBLK VT-ARGSBLK
           MOVE "abend" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_ABEND" USING DFHEIBLK VT-ARGSBLK
           MOVE "abend nocode" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 1 TO VT-NFLAGS
           MOVE 0 TO VT-FLAGCODE(1)
           CALL "VANTRELL_ABEND" USING DFHEIBLK VT-ARGSBLK
           MOVE "abend cancel" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 1 TO VT-FLAGCODE(1)
           CALL "VANTRELL_ABEND" USING DFHEIBLK VT-ARGSBLK
           MOVE "abend nodump" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a failure inside a command: PROGRAM not UTF-8 in XCTL
           SET VC-NAME-PTR TO ADDRESS OF WS-BAD
           MOVE 4 TO VC-NAME-LEN
           SET VC-CA-PTR TO NULL
           MOVE "N" TO VC-HAS-LENGTH
           PERFORM VC-XCTL
           MOVE "panic" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   the next command still works
           MOVE 4 TO WS-LABEL
           PERFORM SET-LABEL
           MOVE "after panic" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   RETURN TRANSID of two characters: -1, nothing recorded
           SET VC-NAME-PTR TO ADDRESS OF WS-SHORT
           MOVE 2 TO VC-NAME-LEN
           PERFORM VC-RETURN-TRANSID
           MOVE "return short" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 0 TO RETURN-CODE
           GOBACK.
       SET-LABEL.
           MOVE WS-LABEL TO VC-LABEL
           PERFORM VC-HANDLE-ABEND-LABEL.
       HANDLE-FLAG.
           MOVE 0 TO VT-NARGS
           CALL "VANTRELL_HANDLE_ABEND" USING DFHEIBLK VT-ARGSBLK.
       COPY SHOWPR.
