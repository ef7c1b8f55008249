      *> Transaction program that issues one file command as translated
      *> code does: it fills the argument block from the request that
      *> its caller passes (option codes, addresses and lengths of the
      *> caller's areas) and calls the command's entry point by name.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FCMD.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       01 WS-I        PIC S9(9) COMP-5.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 FREQ.
          05 RQ-ENTRY     PIC X(32).
          05 RQ-NFLAGS    PIC S9(9) COMP-5.
          05 RQ-FLAGCODE  PIC S9(4) COMP-5 OCCURS 8.
          05 RQ-NARGS     PIC S9(9) COMP-5.
          05 RQ-ARG OCCURS 12.
             10 RQ-ARGCODE PIC S9(4) COMP-5.
             10 RQ-ARGPTR  USAGE POINTER.
             10 RQ-ARGLEN  PIC S9(9) COMP-5.
          05 RQ-RESULT    PIC S9(9) COMP-5.
          05 RQ-JUMP      PIC S9(9) COMP-5.
       PROCEDURE DIVISION USING DFHEIBLK FREQ.
           MOVE 0 TO VT-JUMP
           MOVE RQ-NFLAGS TO VT-NFLAGS
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > RQ-NFLAGS
              MOVE RQ-FLAGCODE(WS-I) TO VT-FLAGCODE(WS-I)
           END-PERFORM
           MOVE RQ-NARGS TO VT-NARGS
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > RQ-NARGS
              MOVE RQ-ARGCODE(WS-I) TO VT-ARGCODE(WS-I)
              SET VT-ARGPTR(WS-I) TO RQ-ARGPTR(WS-I)
              MOVE RQ-ARGLEN(WS-I) TO VT-ARGLEN(WS-I)
           END-PERFORM
           CALL RQ-ENTRY USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO RQ-RESULT
           MOVE VT-JUMP TO RQ-JUMP
           MOVE 0 TO RETURN-CODE
           GOBACK.
