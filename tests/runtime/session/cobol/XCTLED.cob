       IDENTIFICATION DIVISION.
       PROGRAM-ID. XCTLED.
      *> Receives control through XCTL; its return code (7) replaces
      *> that of the program that issued the XCTL.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-CAL PIC 9(5).
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           MOVE EIBCALEN TO WS-CAL
           DISPLAY "XCTLED calen=" WS-CAL " ca=" DFHCOMMAREA(1:EIBCALEN)
               " trnid=" EIBTRNID
           MOVE 7 TO RETURN-CODE
           GOBACK.
