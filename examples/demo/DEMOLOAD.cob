      *> Creates the demo's inventory file with 25 sample items,
      *> replacing the file if it exists.
      *>   DEMOLOAD PATH     (for example data/INVENTORY.dat)
       IDENTIFICATION DIVISION.
       PROGRAM-ID. DEMOLOAD.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT INV-FILE ASSIGN TO WS-PATH
               ORGANIZATION IS INDEXED
               ACCESS MODE IS DYNAMIC
               RECORD KEY IS INV-FILE-ID
               FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  INV-FILE.
       01  INV-FILE-RECORD.
           05 INV-FILE-ID            PIC X(6).
           05 FILLER                 PIC X(74).
       WORKING-STORAGE SECTION.
       COPY DEMOREC.
       01  WS-PATH                   PIC X(1024).
       01  WS-STATUS                 PIC XX.
       01  WS-I                      PIC 9(4) COMP.
       01  WS-ID                     PIC 9(6).
       01  WS-NAMES.
           05 FILLER PIC X(30) VALUE "ANCHOR BOLT M8".
           05 FILLER PIC X(30) VALUE "BALL BEARING 608".
           05 FILLER PIC X(30) VALUE "CABLE TIE 200MM".
           05 FILLER PIC X(30) VALUE "DRILL BIT 6MM".
           05 FILLER PIC X(30) VALUE "END MILL 10MM".
           05 FILLER PIC X(30) VALUE "FLAT WASHER M6".
           05 FILLER PIC X(30) VALUE "GEAR MOTOR 12V".
           05 FILLER PIC X(30) VALUE "HEX NUT M10".
           05 FILLER PIC X(30) VALUE "INSULATION TAPE".
           05 FILLER PIC X(30) VALUE "JIGSAW BLADE".
           05 FILLER PIC X(30) VALUE "KEY STOCK 5X5".
           05 FILLER PIC X(30) VALUE "LOCK WASHER M8".
           05 FILLER PIC X(30) VALUE "MACHINE SCREW M4".
           05 FILLER PIC X(30) VALUE "NYLON SPACER".
           05 FILLER PIC X(30) VALUE "O-RING 20X2".
           05 FILLER PIC X(30) VALUE "PIPE CLAMP 1IN".
           05 FILLER PIC X(30) VALUE "QUICK COUPLER".
           05 FILLER PIC X(30) VALUE "RIVET 4MM".
           05 FILLER PIC X(30) VALUE "SPRING PIN 3MM".
           05 FILLER PIC X(30) VALUE "THREAD ROD M12".
           05 FILLER PIC X(30) VALUE "U-BOLT 50MM".
           05 FILLER PIC X(30) VALUE "V-BELT A42".
           05 FILLER PIC X(30) VALUE "WING NUT M6".
           05 FILLER PIC X(30) VALUE "XLR CONNECTOR".
           05 FILLER PIC X(30) VALUE "ZIP HOSE 1M".
       01  WS-NAME-TABLE REDEFINES WS-NAMES.
           05 WS-NAME PIC X(30) OCCURS 25.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM COMMAND-LINE
           IF WS-PATH = SPACES
               DISPLAY "usage: DEMOLOAD PATH" UPON SYSERR
               STOP RUN RETURNING 2
           END-IF
           OPEN OUTPUT INV-FILE
           IF WS-STATUS NOT = "00"
               DISPLAY "DEMOLOAD: cannot create " FUNCTION TRIM(WS-PATH)
                   ": file status " WS-STATUS UPON SYSERR
               STOP RUN RETURNING 1
           END-IF
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > 25
               INITIALIZE INV-RECORD
               COMPUTE WS-ID = WS-I * 10
               MOVE WS-ID TO INV-ID
               MOVE WS-NAME(WS-I) TO INV-NAME
               COMPUTE INV-QTY = WS-I * 7
               COMPUTE INV-PRICE = WS-I * 1.25 + 0.49
               MOVE "26/01/01" TO INV-UPDATED
               WRITE INV-FILE-RECORD FROM INV-RECORD
               IF WS-STATUS NOT = "00"
                   DISPLAY "DEMOLOAD: write failed: file status "
                       WS-STATUS UPON SYSERR
                   STOP RUN RETURNING 1
               END-IF
           END-PERFORM
           CLOSE INV-FILE
           DISPLAY "DEMOLOAD: 25 items written to "
               FUNCTION TRIM(WS-PATH)
           STOP RUN.
