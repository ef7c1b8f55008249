      *> Test program: calls one command entry point with the options
      *> that the COMMAREA lists, the way translated code does, and
      *> hands back the result and the jump field.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CMDCALL.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       01  WS-I                      PIC S9(4) COMP-5.
       01  WS-DUMMY                  PIC X(4) VALUE "1234".
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA.
           05 CA-ENTRY               PIC X(32).
           05 CA-NFLAGS              PIC S9(4) COMP-5.
           05 CA-FLAGCODE            PIC S9(4) COMP-5 OCCURS 12.
           05 CA-NARGS               PIC S9(4) COMP-5.
           05 CA-ARG OCCURS 8.
      *>      F: the text area (CA-FROMLEN long), L: CA-LENGTH,
      *>      D: a 4-byte dummy item.
              10 CA-ARGCODE          PIC S9(4) COMP-5.
              10 CA-ARGKIND          PIC X.
              10 FILLER              PIC X.
           05 CA-LENGTH              PIC S9(9) COMP-5.
           05 CA-FROMLEN             PIC S9(9) COMP-5.
           05 CA-RESULT              PIC S9(9) COMP-5.
           05 CA-JUMP                PIC S9(9) COMP-5.
           05 CA-TEXT                PIC X(256).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           MOVE CA-NFLAGS TO VT-NFLAGS
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > CA-NFLAGS
               MOVE CA-FLAGCODE(WS-I) TO VT-FLAGCODE(WS-I)
           END-PERFORM
           MOVE CA-NARGS TO VT-NARGS
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > CA-NARGS
               MOVE CA-ARGCODE(WS-I) TO VT-ARGCODE(WS-I)
               EVALUATE CA-ARGKIND(WS-I)
                 WHEN "F"
                   SET VT-ARGPTR(WS-I) TO ADDRESS OF CA-TEXT
                   MOVE CA-FROMLEN TO VT-ARGLEN(WS-I)
                 WHEN "L"
                   SET VT-ARGPTR(WS-I) TO ADDRESS OF CA-LENGTH
                   MOVE 4 TO VT-ARGLEN(WS-I)
                 WHEN OTHER
                   SET VT-ARGPTR(WS-I) TO ADDRESS OF WS-DUMMY
                   MOVE 4 TO VT-ARGLEN(WS-I)
               END-EVALUATE
           END-PERFORM
           MOVE 0 TO VT-JUMP
           CALL CA-ENTRY USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO CA-RESULT
           MOVE VT-JUMP TO CA-JUMP
           MOVE 0 TO RETURN-CODE
           GOBACK.
