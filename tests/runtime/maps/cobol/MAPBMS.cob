      *> SEND MAP as a program asks, on the sign-on map of LOGNSET
      *> (a mapset written for a mainframe, built unchanged):
      *>   first  ERASE, CURSOR on ACCT by its -1 length;
      *>   then   DATAONLY: MSG red and bright, USERID protected;
      *>   then   MAPONLY ERASE (no FROM);
      *>   then   ERASEAUP DATAONLY with CURSOR(330).
      *> Each RECEIVE MAP is written to standard output: lengths and
      *> flags of USERID, ACCT and PASSWD. PF3 ends it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. MAPBMS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY DFHBMSCA.
       COPY LOGNSET.
       01  WS-MAP                    PIC X(7) VALUE "LOGIN".
       01  WS-MAPSET                 PIC X(7) VALUE "LOGNSET".
       01  WS-ROUND                  PIC 9(2) VALUE 0.
       01  WS-CURSOR                 PIC S9(9) COMP-5 VALUE 330.
       01  WS-FROM                   PIC X VALUE "Y".
       01  WS-AT                     PIC X VALUE "N".
       01  WS-NFLAGS                 PIC 9 VALUE 0.
       01  WS-FLAGS.
           05 WS-FLAG                PIC S9(4) COMP-5 OCCURS 3.
       01  WS-I                      PIC 9.
       01  WS-L1                     PIC 9(2).
       01  WS-L2                     PIC 9(2).
       01  WS-L3                     PIC 9(2).
       01  WS-F1                     PIC 9(3).
       01  WS-F2                     PIC 9(3).
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X.
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-LINE.
           MOVE LOW-VALUES TO LOGINO
           MOVE -1 TO ACCTL
      *>   ERASE, CURSOR
           MOVE 2 TO WS-NFLAGS
           MOVE 5 TO WS-FLAG(1)
           MOVE 2 TO WS-FLAG(2)
           PERFORM SEND-LOGIN
           PERFORM UNTIL WS-ROUND > 8
               ADD 1 TO WS-ROUND
               MOVE ALL "#" TO LOGINI
               PERFORM RECEIVE-LOGIN
               IF EIBRESP NOT = 0 OR EIBAID = "3"
                   EXIT PERFORM
               END-IF
               MOVE USERIDL TO WS-L1
               MOVE ACCTL TO WS-L2
               MOVE PASSWDL TO WS-L3
               COMPUTE WS-F1 = FUNCTION ORD(USERIDF) - 1
               COMPUTE WS-F2 = FUNCTION ORD(ACCTF) - 1
               DISPLAY "RECV " WS-ROUND " USERID=" WS-L1 "/" WS-F1
                       "/(" USERIDI ") ACCT=" WS-L2 "/" WS-F2
                       "/(" ACCTI ") PASSWD=" WS-L3
               MOVE "Y" TO WS-FROM
               MOVE "N" TO WS-AT
               EVALUATE WS-ROUND
                   WHEN 1
                       MOVE LOW-VALUES TO LOGINO
                       MOVE "INVALID PASSWORD" TO MSGO
                       MOVE DFHRED TO MSGC
                       MOVE DFHBMASB TO MSGA
                       MOVE DFHBMPRO TO USERIDA
      *>               DATAONLY
                       MOVE 1 TO WS-NFLAGS
                       MOVE 3 TO WS-FLAG(1)
                   WHEN 2
      *>               MAPONLY ERASE, without FROM
                       MOVE "N" TO WS-FROM
                       MOVE 2 TO WS-NFLAGS
                       MOVE 9 TO WS-FLAG(1)
                       MOVE 5 TO WS-FLAG(2)
                   WHEN OTHER
                       MOVE LOW-VALUES TO LOGINO
                       MOVE "FIELDS CLEARED" TO MSGO
      *>               ERASEAUP DATAONLY CURSOR(330)
                       MOVE "Y" TO WS-AT
                       MOVE 2 TO WS-NFLAGS
                       MOVE 6 TO WS-FLAG(1)
                       MOVE 3 TO WS-FLAG(2)
               END-EVALUATE
               PERFORM SEND-LOGIN
           END-PERFORM
      *>   EXEC CICS RETURN END-EXEC
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           GOBACK.

      *> EXEC CICS SEND MAP('LOGIN') MAPSET('LOGNSET') [FROM(LOGINO)]
      *>      [CURSOR(WS-CURSOR)] and the flags of WS-FLAGS
       SEND-LOGIN.
           MOVE WS-NFLAGS TO VT-NFLAGS
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > WS-NFLAGS
               MOVE WS-FLAG(WS-I) TO VT-FLAGCODE(WS-I)
           END-PERFORM
           MOVE 2 TO VT-NARGS
           MOVE 3 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF WS-MAP
           MOVE LENGTH OF WS-MAP TO VT-ARGLEN(1)
           MOVE 4 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-MAPSET
           MOVE LENGTH OF WS-MAPSET TO VT-ARGLEN(2)
           IF WS-FROM = "Y"
               ADD 1 TO VT-NARGS
               MOVE 1 TO VT-ARGCODE(VT-NARGS)
               SET VT-ARGPTR(VT-NARGS) TO ADDRESS OF LOGINO
               MOVE LENGTH OF LOGINO TO VT-ARGLEN(VT-NARGS)
           END-IF
           IF WS-AT = "Y"
               ADD 1 TO VT-NARGS
               MOVE 0 TO VT-ARGCODE(VT-NARGS)
               SET VT-ARGPTR(VT-NARGS) TO ADDRESS OF WS-CURSOR
               MOVE LENGTH OF WS-CURSOR TO VT-ARGLEN(VT-NARGS)
           END-IF
           CALL "VANTRELL_SEND_MAP" USING DFHEIBLK VT-ARGSBLK
           DISPLAY "SEND " WS-ROUND " RESP " EIBRESP.

      *> EXEC CICS RECEIVE MAP('LOGIN') MAPSET('LOGNSET') INTO(LOGINI)
       RECEIVE-LOGIN.
           MOVE 0 TO VT-NFLAGS
           MOVE 3 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF LOGINI
           MOVE LENGTH OF LOGINI TO VT-ARGLEN(1)
           MOVE 3 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-MAP
           MOVE LENGTH OF WS-MAP TO VT-ARGLEN(2)
           MOVE 4 TO VT-ARGCODE(3)
           SET VT-ARGPTR(3) TO ADDRESS OF WS-MAPSET
           MOVE LENGTH OF WS-MAPSET TO VT-ARGLEN(3)
           CALL "VANTRELL_RECEIVE_MAP" USING DFHEIBLK VT-ARGSBLK.
