       IDENTIFICATION DIVISION.
       PROGRAM-ID. PGMEXC.
      *> XCTL and LINK to a program that does not exist, each called
      *> as the translator does, with ON EXCEPTION: the command's own
      *> PGMIDERR must not look like the entry point itself missing.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-MISSING PIC X(8) VALUE "NOSUCHPG".
       01 WS-EXC PIC X(30).
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
      *>   PROGRAM(WS-MISSING), the block both calls use
           SET VC-NAME-PTR TO ADDRESS OF WS-MISSING
           MOVE 8 TO VC-NAME-LEN
           PERFORM VC-PROGRAM-OPTIONS
           MOVE "xctl no exception" TO WS-EXC
           CALL "VANTRELL_XCTL" USING DFHEIBLK VT-ARGSBLK
               ON EXCEPTION MOVE "xctl exception" TO WS-EXC
           END-CALL
           DISPLAY FUNCTION TRIM(WS-EXC)
           MOVE "XCTL missing" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE "link no exception" TO WS-EXC
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
               ON EXCEPTION MOVE "link exception" TO WS-EXC
           END-CALL
           DISPLAY FUNCTION TRIM(WS-EXC)
           MOVE "LINK missing" TO WS-TAG
           PERFORM SHOW-RESULT
           DISPLAY "PGMEXC done"
           MOVE 0 TO RETURN-CODE
           GOBACK.
       COPY SHOWPR.
