       IDENTIFICATION DIVISION.
       PROGRAM-ID. BADBLK.
      *> Malformed argument blocks and null pointers sent to the
      *> program control entry points: each gives -1, none crashes.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-PROG PIC X(8) VALUE "RETFOUR".
       01 WS-CA PIC X(10) VALUE "0123456789".
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
           MOVE 4242 TO VT-CMD
           PERFORM LINK-SETUP
           MOVE "MERROVEX" TO VT-CHECK1
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
           MOVE "check1" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE "MERROVEL" TO VT-CHECK1
           MOVE LOW-VALUES TO VT-CHECK2
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
           MOVE "check2" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE "MERROVEL" TO VT-CHECK2
      *>   an argument code LINK does not have
           MOVE 9 TO VT-ARGCODE(1)
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
           MOVE "argcode" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a flag code HANDLE ABEND does not have
           MOVE 1 TO VT-NFLAGS
           MOVE 0 TO VT-NARGS
           MOVE 7 TO VT-FLAGCODE(1)
           CALL "VANTRELL_HANDLE_ABEND" USING DFHEIBLK VT-ARGSBLK
           MOVE "flagcode" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   LABEL with a null pointer
           MOVE 0 TO VT-NFLAGS
           MOVE 1 TO VT-NARGS
           MOVE 0 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO NULL
           CALL "VANTRELL_HANDLE_ABEND" USING DFHEIBLK VT-ARGSBLK
           MOVE "nullref" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a flag count past the 32 table entries
           PERFORM LINK-SETUP
           MOVE 0 TO VT-FLAGCODE(1)
           MOVE 40 TO VT-NFLAGS
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
           MOVE "nflags40" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a negative argument count
           MOVE 0 TO VT-NFLAGS
           MOVE -1 TO VT-NARGS
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
           MOVE "nargsneg" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a COMMAREA with a negative length and LENGTH 3
           PERFORM LINK-SETUP
           MOVE 3 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-CA
           MOVE -5 TO VT-ARGLEN(2)
           MOVE 3 TO VT-ARGCODE(3)
           MOVE 3 TO WS-LENGTH
           SET VT-ARGPTR(3) TO ADDRESS OF WS-LENGTH
           MOVE 4 TO VT-ARGLEN(3)
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
           MOVE "negarea" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a null argument block
           CALL "VANTRELL_XCTL" USING DFHEIBLK OMITTED
           MOVE "nullblock" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a null EIB: jump is left alone
           MOVE 77 TO VT-JUMP
           PERFORM LINK-SETUP
           CALL "VANTRELL_LINK" USING OMITTED VT-ARGSBLK
           MOVE "nulleib" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   PROGRAM with a null pointer is simply absent
           MOVE 0 TO VT-NFLAGS
           MOVE 1 TO VT-NARGS
           MOVE 2 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO NULL
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK
           MOVE "nullprog" TO WS-TAG
           PERFORM SHOW-RESULT
           DISPLAY "BADBLK done"
           MOVE 0 TO RETURN-CODE
           GOBACK.
       LINK-SETUP.
           MOVE 0 TO VT-NFLAGS
           MOVE 1 TO VT-NARGS
           MOVE 2 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-PROG
           MOVE LENGTH OF WS-PROG TO VT-ARGLEN(1).
       COPY SHOWPR.
