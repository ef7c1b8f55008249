      *> Map commands in a real session: SEND MAP of a map missing from
      *> its mapset (first use and later), SEND MAP of MAPA, then
      *> rounds of RECEIVE MAP, each echoed on the screen and on
      *> standard output: response, EIBAID, EIBCPOSN and the INTO
      *> slots with their lengths. PF3 or a failed RECEIVE ends it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. MAPTEST.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY MAPT.
       01  WS-MAP                    PIC X(7).
       01  WS-MAPSET                 PIC X(4) VALUE "MAPT".
       01  WS-RESP                   PIC -(8)9.
       01  WS-POS                    PIC 9(4).
       01  WS-NAMEL                  PIC 9(2).
       01  WS-QTYL                   PIC 9(2).
       01  WS-ROUND                  PIC 9(2) VALUE 0.
       01  WS-DONE                   PIC X VALUE "N".
       01  WS-ECHO                   PIC X(78).
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01  DFHCOMMAREA               PIC X.
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
       MAIN-LINE.
           MOVE LOW-VALUES TO MAPAO
           MOVE "NOPE" TO WS-MAP
           PERFORM SEND-MAPA
           DISPLAY "SEND NOPE RESP " FUNCTION TRIM(WS-RESP)
           MOVE "ALICE" TO NAMEO
           MOVE "0042" TO QTYO
           MOVE "WELCOME" TO ECHOO
           MOVE "MAPA   " TO WS-MAP
           PERFORM SEND-MAPA
           DISPLAY "SEND MAPA RESP " FUNCTION TRIM(WS-RESP)
           MOVE "NOPE" TO WS-MAP
           PERFORM SEND-MAPA
           DISPLAY "SEND NOPE RESP " FUNCTION TRIM(WS-RESP)
           PERFORM UNTIL WS-DONE = "Y" OR WS-ROUND > 20
               ADD 1 TO WS-ROUND
               MOVE ALL "#" TO MAPAI
               PERFORM RECEIVE-MAPA
               MOVE EIBCPOSN TO WS-POS
               MOVE NAMEL TO WS-NAMEL
               MOVE QTYL TO WS-QTYL
               MOVE SPACES TO WS-ECHO
               STRING "RESP=" FUNCTION TRIM(WS-RESP) " AID=" EIBAID
                      " POS=" WS-POS " NAMEL=" WS-NAMEL
                      " NAME=(" NAMEI ") QTYL=" WS-QTYL
                      " QTY=(" QTYI ")"
                   DELIMITED BY SIZE INTO WS-ECHO
               DISPLAY "RECV " WS-ECHO
               IF EIBRESP NOT = 0 OR EIBAID = "3"
                   MOVE "Y" TO WS-DONE
               ELSE
                   MOVE LOW-VALUES TO MAPAO
                   MOVE WS-ECHO TO ECHOO
                   MOVE "MAPA" TO WS-MAP
                   PERFORM SEND-MAPA
               END-IF
           END-PERFORM
      *>   EXEC CICS RETURN END-EXEC
           MOVE 0 TO VT-NFLAGS VT-NARGS
           CALL "VANTRELL_RETURN" USING DFHEIBLK VT-ARGSBLK
           GOBACK.

      *> EXEC CICS SEND MAP(WS-MAP) MAPSET('MAPT') FROM(MAPAO) ERASE
       SEND-MAPA.
           MOVE 1 TO VT-NFLAGS
           MOVE 5 TO VT-FLAGCODE(1)
           MOVE 3 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF MAPAO
           MOVE LENGTH OF MAPAO TO VT-ARGLEN(1)
           MOVE 3 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-MAP
           MOVE LENGTH OF WS-MAP TO VT-ARGLEN(2)
           MOVE 4 TO VT-ARGCODE(3)
           SET VT-ARGPTR(3) TO ADDRESS OF WS-MAPSET
           MOVE LENGTH OF WS-MAPSET TO VT-ARGLEN(3)
           CALL "VANTRELL_SEND_MAP" USING DFHEIBLK VT-ARGSBLK
           MOVE EIBRESP TO WS-RESP.

      *> EXEC CICS RECEIVE MAP('MAPA') MAPSET('MAPT') INTO(MAPAI)
       RECEIVE-MAPA.
           MOVE "MAPA" TO WS-MAP
           MOVE 0 TO VT-NFLAGS
           MOVE 3 TO VT-NARGS
           MOVE 1 TO VT-ARGCODE(1)
           SET VT-ARGPTR(1) TO ADDRESS OF MAPAI
           MOVE LENGTH OF MAPAI TO VT-ARGLEN(1)
           MOVE 3 TO VT-ARGCODE(2)
           SET VT-ARGPTR(2) TO ADDRESS OF WS-MAP
           MOVE LENGTH OF WS-MAP TO VT-ARGLEN(2)
           MOVE 4 TO VT-ARGCODE(3)
           SET VT-ARGPTR(3) TO ADDRESS OF WS-MAPSET
           MOVE LENGTH OF WS-MAPSET TO VT-ARGLEN(3)
           CALL "VANTRELL_RECEIVE_MAP" USING DFHEIBLK VT-ARGSBLK
           MOVE EIBRESP TO WS-RESP.
