000100 IDENTIFICATION DIVISION.                                         TXFILE01
000200 PROGRAM-ID. TXFILE.                                              TXFILE02
000300*File commands in fixed format: sequence numbers, text past       TXFILE03
000400*column 72, a continued literal and a continued word, a           TXFILE04
000500*debugging line, and EXEC CICS ABEND END-EXEC in a comment.       TXFILE05
000600 DATA DIVISION.                                                   TXFILE06
000700 WORKING-STORAGE SECTION.                                         TXFILE07
000800 01 WS-REC.                                                       TXFILE08
000900    05 REC-KEY   PIC X(8).                                        TXFILE09
001000    05 REC-REST  PIC X(72).                                       TXFILE10
001100 01 WS-KEY       PIC X(8).                                        TXFILE11
001200 01 WS-RESP      PIC S9(8) COMP.                                  TXFILE12
001300 01 WS-REAS      PIC S9(8) COMP.                                  TXFILE13
001400 01 WS-LEN-D     PIC 9(4).                                        TXFILE14
001500 01 WS-LEN-P     PIC S9(7) COMP-3.                                TXFILE15
001600 01 WS-LEN-H     PIC S9(4) COMP.                                  TXFILE16
001700 01 WS-FILE      PIC X(8) VALUE 'CUST'.                           TXFILE17
001800 01 WS-TEXT      PIC X(80) VALUE                                  TXFILE18
001900     'EXEC CICS RETURN END-EXEC in a lit                          TXFILE19
002000-    'eral is text'.                                              TXFILE20
002100 01 WS-ED        PIC -(8)9.                                       TXFILE21
002200 01 WS-N         PIC 9(4) VALUE 0.                                TXFILE22
002300 PROCEDURE DIVISION.                                              TXFILE23
002400 MAIN-PARA.                                                       TXFILE24
002500     DISPLAY FUNCTION TRIM(WS-TEXT)                               TXFILE25
002600D    DISPLAY 'DEBUGGING LINE RAN'                                 TXFILE26
002700     MOVE 'K0000002' TO WS-KEY                                    TXFILE27
002800     EXEC CICS READ DATASET(WS-FILE) INTO(WS-REC)                 TXFILE28
002900          RIDFLD(WS-KEY) KEYLENGTH(LENGTH OF WS-KEY)              TXFILE29
003000          RESP(WS-RESP) RESP2(WS-REAS)                            TXFILE30
003100     END-EXEC                                                     TXFILE31
003200     MOVE WS-RESP TO WS-ED                                        TXFILE32
003300     DISPLAY 'READ ' FUNCTION TRIM(WS-ED) ' ' REC-KEY             TXFILE33
003400     MOVE 'K0000009' TO WS-KEY                                    TXFILE34
003500     exec cics read file('CUST') into(ws-rec) ridfld(ws-key)      TXFILE35
003600          resp(ws-resp) end-exec.                                 TXFILE36
003700     EVALUATE WS-RESP                                             TXFILE37
003800       WHEN DFHRESP(NORMAL) DISPLAY 'NOTFND FAILED'               TXFILE38
003900       WHEN DFHRESP(NOTFND) DISPLAY 'NOTFND 13'                   TXFILE39
004000     END-EVALUATE                                                 TXFILE40
004100     MOVE 'K0000003' TO WS-KEY                                    TXFILE41
004200     MOVE 80 TO WS-LEN-P                                          TXFILE42
004300     EXEC CICS READ FILE(WS-FILE) INTO(WS-REC) RIDFLD(WS-KEY)     TXFILE43
004400          LENGTH(WS-LEN-P) UPDATE RESP(WS-RESP)                   TXFILE44
004500     END-EXEC                                                     TXFILE45
004600     MOVE WS-LEN-P TO WS-ED                                       TXFILE46
004700     DISPLAY 'READ UPDATE LENGTH ' FUNCTION TRIM(WS-ED)           TXFILE47
004800     MOVE 'CHANGED BY TXFILE' TO REC-REST                         TXFILE48
004900     MOVE 80 TO WS-LEN-D                                          TXFILE49
005000     EXEC CICS REWRITE FILE(WS-FILE) FROM(WS-REC) LENGTH(WS-LEN-D)TXFILE50
005100          RESP(WS-RESP) END-EXEC                                  TXFILE51
005200     MOVE WS-RESP TO WS-ED                                        TXFILE52
005300     DISPLAY 'REWRITE ' FUNCTION TRIM(WS-ED)                      TXFILE53
005400     MOVE 'K0000007' TO REC-KEY                                   TXFILE54
005500     MOVE 'WRITTEN BY TXFILE' TO REC-REST                         TXFILE55
005600     MOVE 80 TO WS-LEN-H                                          TXFILE56
005700     IF WS-RESP = 0                                               TXFILE57
005800        EXEC CICS WRITE FILE(WS-FILE) FROM(WS-REC) RIDFLD(REC-KEY)TXFILE58
005900             LENGTH(WS-LEN-H) RESP(WS-RESP)                       TXFILE59
006000        END-EXEC                                                  TXFILE60
006100        MOVE WS-RESP TO WS-ED                                     TXFILE61
006200        DISPLAY 'WRITE ' FUNCTION TRIM(WS-ED)                     TXFILE62
006300     END-IF                                                       TXFILE63
006400     MOVE 'K0000001' TO WS-KEY                                    TXFILE64
006500     EXEC CICS DELETE FILE(WS-FILE) RIDFLD(WS-KEY) RESP(WS-RESP)  TXFILE65
006600     END-EXEC                                                     TXFILE66
006700     MOVE WS-RESP TO WS-ED                                        TXFILE67
006800     DISPLAY 'DELETE ' FUNCTION TRIM(WS-ED)                       TXFILE68
006900     MOVE LOW-VALUES TO WS-KEY                                    TXFILE69
007000     EXEC CICS STARTBR FILE(WS-FILE) RIDFLD(WS-KEY) GTEQ          TXFILE70
007100          RESP(WS-RESP) END-EXEC                                  TXFILE71
007200     PERFORM UNTIL WS-RESP NOT = 0 OR WS-N > 20                   TXFILE72
007300        EXEC CICS READNEXT FILE(WS-FILE) INTO(WS-REC)             TXFILE73
007400             RIDFLD(WS-KEY) LENGTH(WS-LEN-D) RESP(WS-RESP)        TXFILE74
007500        END-EXEC                                                  TXFILE75
007600        IF WS-RESP = DFHRESP(NORMAL)                              TXFILE76
007700           ADD 1 TO WS-N                                          TXFILE77
007800           DISPLAY 'NEXT ' REC-KEY ' ' WS-LEN-D                   TXFILE78
007900        END-IF                                                    TXFILE79
008000     END-PERFORM                                                  TXFILE80
008100     MOVE WS-RESP TO WS-ED                                        TXFILE81
008200     DISPLAY 'BROWSE END ' FUNCTION TRIM(WS-ED)                   TXFILE82
008300     EXEC CICS ENDBR FILE(WS-FILE) END-EXEC                       TXFILE83
008400     DISP                                                         TXFILE84
008500-    LAY 'TXFILE DONE'                                            TXFILE85
008600     EXEC CICS RETURN END-EXEC.                                   TXFILE86
