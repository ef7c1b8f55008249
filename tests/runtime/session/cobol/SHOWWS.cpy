      *> Working storage of the SHOW paragraph (SHOWPR.cpy).
       01 WS-TAG        PIC X(30).
       01 WS-ED-RC      PIC -(10)9.
       01 WS-ED-RESP    PIC -(10)9.
       01 WS-ED-RESP2   PIC -(10)9.
       01 WS-ED-JUMP    PIC -(10)9.
       01 WS-ED-NUM     PIC -(10)9.
       01 WS-CALEN      PIC 9(5).
      *> Option codes and their items, filled before each CALL.
       01 WS-LABEL      PIC S9(9) COMP-5.
       01 WS-LENGTH     PIC S9(9) COMP-5.
       01 WS-NOPE       PIC X(8) VALUE "NOPE".
       COPY VTCMDWS.
