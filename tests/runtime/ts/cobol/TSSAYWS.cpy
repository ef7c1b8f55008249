*> Working storage of TSSAY.cpy: the operator message and numbers
*> shown in it.
01 WS-MSG PIC X(160) VALUE SPACES.
01 WS-MSGLEN PIC S9(9) COMP-5 VALUE 0.
01 WS-N PIC -(9)9.
01 WS-N2 PIC -(9)9.
COPY VTCMDWS.
