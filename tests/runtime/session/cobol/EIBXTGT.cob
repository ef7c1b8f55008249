       IDENTIFICATION DIVISION.
       PROGRAM-ID. EIBXTGT.
      *> Receives control by XCTL from the linked EIBCALLD: it runs at
      *> that program's level, so its failures jump to LABEL 9.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY SHOWWS.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-PARA.
           MOVE EIBCALEN TO WS-CALEN
           DISPLAY "EIBXTGT calen=" WS-CALEN " aid=" EIBAID
           PERFORM FAIL-LENGERR
           MOVE "EIBXTGT fail" TO WS-TAG
           PERFORM SHOW-RESULT
           MOVE 0 TO RETURN-CODE
           GOBACK.
       COPY SHOWPR.
