000100 IDENTIFICATION DIVISION.                                         SGNON01
000200 PROGRAM-ID. SGNON.                                               SGNON02
000300 AUTHOR. SECURITY TEAM.                                           SGNON03
000400***************************************************************** SGNON04
000500*  SIGN-ON TRANSACTION SGN0. PSEUDO-CONVERSATIONAL: THE FIRST    *SGNON05
000600*  RUN SENDS THE MAP, EACH NEXT RUN CHECKS THE USER AGAINST THE  *SGNON06
000700*  USER FILE AND TRANSFERS TO THE MENU PROGRAM.                  *SGNON07
000800***************************************************************** SGNON08
000900 ENVIRONMENT DIVISION.                                            SGNON09
001000 DATA DIVISION.                                                   SGNON10
001100 WORKING-STORAGE SECTION.                                         SGNON11
001200 01  WS-RESP                 PIC S9(8) COMP VALUE ZERO.           SGNON12
001300 01  WS-REAS                 PIC S9(8) COMP VALUE ZERO.           SGNON13
001400 01  WS-FILE                 PIC X(8)  VALUE 'CUST'.              SGNON14
001500 01  WS-MENU                 PIC X(8)  VALUE 'SGNMENU'.           SGNON15
001600 01  WS-KEY                  PIC X(8).                            SGNON16
001700 01  WS-COMMAREA.                                                 SGNON17
001800     05  CA-STATE            PIC X.                               SGNON18
001900     05  CA-USER             PIC X(8).                            SGNON19
002000     05  CA-TRIES            PIC 9(2).                            SGNON20
002100 01  USER-REC.                                                    SGNON21
002200     05  USR-ID              PIC X(8).                            SGNON22
002300     05  USR-REGION          PIC X(4).                            SGNON23
002400     05  USR-PASSWORD        PIC X(11).                           SGNON24
002500     05  FILLER              PIC X(57).                           SGNON25
002600 01  WS-BYE                  PIC X(20) VALUE 'SIGNED OFF'.        SGNON26
002700 01  WS-MSG                  PIC X(60).                           SGNON27
002800 COPY DFHAID.                                                     SGNON28
002900 COPY DFHBMSCA.                                                   SGNON29
003000 COPY SGN00.                                                      SGNON30
003100 LINKAGE SECTION.                                                 SGNON31
003200 01  DFHCOMMAREA.                                                 SGNON32
003300     05  LK-BYTE  PIC X OCCURS 1 TO 32767 TIMES                   SGNON33
003400                  DEPENDING ON EIBCALEN.                          SGNON34
003500 PROCEDURE DIVISION.                                              SGNON35
003600 0000-MAIN.                                                       SGNON36
003700     IF EIBCALEN = 0                                              SGNON37
003800        MOVE LOW-VALUES TO SGN0AO                                 SGNON38
003900        MOVE ZERO TO CA-TRIES                                     SGNON39
004000        MOVE 'TYPE YOUR USER ID AND PASSWORD' TO MSGO             SGNON40
004100        PERFORM 8000-SEND-MAP                                     SGNON41
004200     ELSE                                                         SGNON42
004300        MOVE DFHCOMMAREA(1:LENGTH OF WS-COMMAREA) TO WS-COMMAREA  SGNON43
004400        PERFORM 1000-RECEIVE                                      SGNON44
004500     END-IF                                                       SGNON45
004600     EXEC CICS RETURN TRANSID(EIBTRNID)                           SGNON46
004700               COMMAREA(WS-COMMAREA)                              SGNON47
004800               LENGTH(LENGTH OF WS-COMMAREA)                      SGNON48
004900     END-EXEC.                                                    SGNON49
005000 1000-RECEIVE.                                                    SGNON50
005100     EXEC CICS RECEIVE MAP('SGN0A') MAPSET('SGN00')               SGNON51
005200               RESP(WS-RESP) RESP2(WS-REAS)                       SGNON52
005300     END-EXEC                                                     SGNON53
005400     IF EIBAID = DFHPF3                                           SGNON54
005500        EXEC CICS SEND TEXT FROM(WS-BYE) ERASE FREEKB END-EXEC    SGNON55
005600        EXEC CICS RETURN END-EXEC                                 SGNON56
005700     END-IF                                                       SGNON57
005800     EVALUATE WS-RESP                                             SGNON58
005900        WHEN DFHRESP(NORMAL)                                      SGNON59
006000           PERFORM 2000-CHECK-USER                                SGNON60
006100        WHEN DFHRESP(MAPFAIL)                                     SGNON61
006200           MOVE 'TYPE YOUR USER ID AND PASSWORD' TO WS-MSG        SGNON62
006300        WHEN OTHER                                                SGNON63
006400           MOVE 'SCREEN COULD NOT BE READ' TO WS-MSG              SGNON64
006500     END-EVALUATE                                                 SGNON65
006600     MOVE LOW-VALUES TO SGN0AO                                    SGNON66
006700     MOVE WS-MSG TO MSGO                                          SGNON67
006800     PERFORM 8000-SEND-MAP.                                       SGNON68
006900 2000-CHECK-USER.                                                 SGNON69
007000     MOVE USERIDI TO WS-KEY                                       SGNON70
007100     EXEC CICS READ DATASET(WS-FILE)                              SGNON71
007200               INTO(USER-REC)                                     SGNON72
007300               LENGTH(LENGTH OF USER-REC)                         SGNON73
007400               RIDFLD(WS-KEY)                                     SGNON74
007500               KEYLENGTH(LENGTH OF WS-KEY)                        SGNON75
007600               RESP(WS-RESP)                                      SGNON76
007700     END-EXEC                                                     SGNON77
007800     EVALUATE WS-RESP                                             SGNON78
007900        WHEN DFHRESP(NORMAL)                                      SGNON79
008000           IF USR-PASSWORD = PASSWDI                              SGNON80
008100              MOVE WS-KEY TO CA-USER                              SGNON81
008200              EXEC CICS XCTL PROGRAM(WS-MENU)                     SGNON82
008300                        COMMAREA(WS-COMMAREA)                     SGNON83
008400              END-EXEC                                            SGNON84
008500           END-IF                                                 SGNON85
008600           ADD 1 TO CA-TRIES                                      SGNON86
008700           MOVE 'WRONG PASSWORD' TO WS-MSG                        SGNON87
008800        WHEN DFHRESP(NOTFND)                                      SGNON88
008900           ADD 1 TO CA-TRIES                                      SGNON89
009000           MOVE 'UNKNOWN USER' TO WS-MSG                          SGNON90
009100        WHEN OTHER                                                SGNON91
009200           MOVE 'USER FILE NOT AVAILABLE' TO WS-MSG               SGNON92
009300     END-EVALUATE.                                                SGNON93
009400 8000-SEND-MAP.                                                   SGNON94
009500     EXEC CICS SEND MAP('SGN0A') MAPSET('SGN00')                  SGNON95
009600               FROM(SGN0AO) ERASE FREEKB                          SGNON96
009700     END-EXEC.                                                    SGNON97
