       IDENTIFICATION DIVISION.
       PROGRAM-ID. EIBCALLR.
      *> LINK with a 300-byte COMMAREA to EIBCALLD, which changes
      *> every EIB field it can and ends with an XCTL: which EIB
      *> fields come back to the linking program.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-CA PIC X(300) VALUE ALL "c".
       01 WS-CALLED PIC X(8) VALUE "EIBCALLD".
       01 WS-TIME PIC 9(7).
       01 WS-DATE PIC 9(7).
       01 WS-CPOSN PIC 9(5).
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
      *>   HANDLE ABEND LABEL 5 at level 0
           MOVE 5 TO VC-LABEL
           PERFORM VC-HANDLE-ABEND-LABEL
           MOVE "A" TO EIBAID
           MOVE 1234 TO EIBCPOSN
      *>   LINK PROGRAM EIBCALLD COMMAREA WS-CA (300 bytes, no LENGTH)
           SET VC-NAME-PTR TO ADDRESS OF WS-CALLED
           MOVE 8 TO VC-NAME-LEN
           SET VC-CA-PTR TO ADDRESS OF WS-CA
           MOVE 300 TO VC-CA-LEN
           PERFORM VC-LINK
           MOVE "LINK" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE EIBTIME TO WS-TIME
           MOVE EIBDATE TO WS-DATE
           MOVE EIBCPOSN TO WS-CPOSN
           MOVE EIBCALEN TO WS-CALEN
           DISPLAY "EIBCALLR aid=" EIBAID " time=" WS-TIME
               " date=" WS-DATE " cposn=" WS-CPOSN
               " calen=" WS-CALEN " trnid=" EIBTRNID
           MOVE 0 TO RETURN-CODE
           GOBACK.
       COPY SHOWPR.
