       IDENTIFICATION DIVISION.
       PROGRAM-ID. SHOWCA.
      *> Shows the transaction it runs under and its COMMAREA.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-AID PIC 999.
       01 WS-CAL PIC 9(5).
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           COMPUTE WS-AID = FUNCTION ORD(EIBAID) - 1
           MOVE EIBCALEN TO WS-CAL
           DISPLAY "SHOWCA trnid=" EIBTRNID " calen=" WS-CAL
               " aid=" WS-AID
           IF EIBCALEN > 0
               DISPLAY "SHOWCA ca=" DFHCOMMAREA(1:EIBCALEN)
           END-IF
           MOVE 0 TO RETURN-CODE
           GOBACK.
