      *> Operands of the command paragraphs (DEMOCMD.cpy). Set the
      *> ones a command uses, then PERFORM its paragraph; EIBRESP
      *> holds the response code afterwards.
       01  CX-OPERANDS.
      *>   The data area of the command (FROM, INTO or COMMAREA).
           05 CX-AREA                USAGE POINTER.
           05 CX-AREA-LEN            PIC S9(9) COMP-5.
           05 CX-MAP                 PIC X(7).
           05 CX-MAPSET              PIC X(7).
           05 CX-ERASE               PIC X VALUE "N".
           05 CX-FREEKB              PIC X VALUE "Y".
           05 CX-CURSOR              PIC X VALUE "N".
           05 CX-FILE                PIC X(8) VALUE "INVFILE".
           05 CX-KEY                 PIC X(6).
           05 CX-RECLEN              PIC S9(9) COMP-5 VALUE 80.
           05 CX-QUEUE               PIC X(8) VALUE "DEMOHIST".
           05 CX-ITEM                PIC S9(9) COMP-5.
           05 CX-NUMITEMS            PIC S9(9) COMP-5.
           05 CX-TRANSID             PIC X(4) VALUE "DEMO".
           05 CX-ABSTIME             PIC S9(15) COMP-3.
           05 CX-DATE                PIC X(8).
           05 CX-TIME                PIC X(8).
      *>   One option as the paragraphs add it to VT-ARGSBLK.
           05 CX-CODE                PIC S9(4) COMP-5.
           05 CX-PTR                 USAGE POINTER.
           05 CX-LEN                 PIC S9(9) COMP-5.
