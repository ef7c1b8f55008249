       IDENTIFICATION DIVISION.
       PROGRAM-ID. LINKER.
      *> LINK across logical levels: COMMAREA with LENGTH, the linked
      *> program's changes in place, HANDLE ABEND kept per level, the
      *> linked program's return code as LINK's result, bad LINKs.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-CA PIC X(100).
       01 WS-LINKED PIC X(8) VALUE "LINKED".
       01 WS-RC4 PIC X(10) VALUE "  RETFOUR ".
       01 WS-NULNAME PIC X(8) VALUE X"4E554C0050524F47".
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
           MOVE ALL "y" TO WS-CA
           MOVE "0123456789" TO WS-CA(1:10)
      *>   HANDLE ABEND LABEL 5 at level 0
           MOVE 5 TO VC-LABEL
           PERFORM VC-HANDLE-ABEND-LABEL
      *>   LINK PROGRAM LINKED COMMAREA WS-CA LENGTH 10
           PERFORM LINK-SETUP
           MOVE 10 TO VC-LENGTH
           PERFORM VC-LINK
           MOVE "LINK linked" TO WS-TAG
           PERFORM SHOW-RESULT
           DISPLAY "LINKER ca=" WS-CA(1:12) " rest=" WS-CA(13:3)
      *>   back at level 0: the handler is LABEL 5 again
           PERFORM FAIL-LENGERR
           MOVE "LINKER fail" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   LENGTH longer than the COMMAREA
           PERFORM LINK-SETUP
           MOVE 200 TO VC-LENGTH
           PERFORM VC-LINK
           MOVE "LINK too long" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   LENGTH without COMMAREA
           SET VC-CA-PTR TO NULL
           PERFORM VC-LINK
           MOVE "LINK no commarea" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   no PROGRAM
           PERFORM VC-BEGIN
           CALL "VANTRELL_LINK" USING DFHEIBLK VT-ARGSBLK
           MOVE "LINK no program" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   LINK to a program that ends with 4 (name with blanks)
           SET VC-NAME-PTR TO ADDRESS OF WS-RC4
           MOVE LENGTH OF WS-RC4 TO VC-NAME-LEN
           MOVE "N" TO VC-HAS-LENGTH
           PERFORM VC-LINK
           MOVE "LINK rc4" TO WS-TAG
           PERFORM SHOW-RESULT
      *>   a NUL byte inside the name ("NUL" X"00" "PROG")
           SET VC-NAME-PTR TO ADDRESS OF WS-NULNAME
           MOVE 8 TO VC-NAME-LEN
           PERFORM VC-LINK
           MOVE "LINK nul" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 0 TO RETURN-CODE
           GOBACK.
      *> LINK PROGRAM LINKED COMMAREA WS-CA LENGTH WS-LENGTH
       LINK-SETUP.
           SET VC-NAME-PTR TO ADDRESS OF WS-LINKED
           MOVE LENGTH OF WS-LINKED TO VC-NAME-LEN
           SET VC-CA-PTR TO ADDRESS OF WS-CA
           MOVE LENGTH OF WS-CA TO VC-CA-LEN
           MOVE "Y" TO VC-HAS-LENGTH.
       COPY SHOWPR.
