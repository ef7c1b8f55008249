      *> EIBAID values of the keys the demo uses (the attention
      *> identifier as the runtime stores it: ENTER is an apostrophe).
       01  DEMO-AIDS.
           05 AID-ENTER              PIC X VALUE X"27".
           05 AID-CLEAR              PIC X VALUE "_".
           05 AID-PF3                PIC X VALUE "3".
           05 AID-PF4                PIC X VALUE "4".
           05 AID-PF5                PIC X VALUE "5".
           05 AID-PF7                PIC X VALUE "7".
           05 AID-PF8                PIC X VALUE "8".
           05 AID-PF12               PIC X VALUE "@".
