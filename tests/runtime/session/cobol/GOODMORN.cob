       IDENTIFICATION DIVISION.
       PROGRAM-ID. GOODMORN.
      *> The plainest good-morning program: shows what it was given.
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
           DISPLAY "GOODMORN trnid=" EIBTRNID " trmid=" EIBTRMID
               " calen=" WS-CAL " aid=" WS-AID
           MOVE 0 TO RETURN-CODE
           GOBACK.
