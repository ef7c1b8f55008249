      *> The argument block of one command call (712 bytes), as the
      *> translator fills it. Numbers are native binary (COMP-5).
      *> Before each call: PERFORM the reset (VTRESET.cpy), then for
      *> each option move its code into VT-FLAGCODE/VT-ARGCODE, set
      *> VT-ARGPTR to the address of the data item and VT-ARGLEN to
      *> its length, and count them in VT-NFLAGS/VT-NARGS.
       01  VT-ARGSBLK.
           05 VT-CMD                 PIC S9(9) COMP-5 VALUE 0.
           05 VT-NFLAGS              PIC S9(9) COMP-5 VALUE 0.
           05 VT-NARGS               PIC S9(9) COMP-5 VALUE 0.
           05 VT-JUMP                PIC S9(9) COMP-5 VALUE 0.
           05 VT-RET                 PIC S9(9) COMP-5 VALUE 0.
           05 VT-CHECK1              PIC X(8) VALUE "MERROVEL".
           05 VT-STRINGS             PIC X(128) VALUE SPACES.
           05 VT-FLAGCODE            PIC S9(4) COMP-5 OCCURS 32.
           05 VT-ARGCODE             PIC S9(4) COMP-5 OCCURS 32.
           05 VT-FILLER              PIC X(4) VALUE LOW-VALUES.
           05 VT-ARGPTR              USAGE POINTER OCCURS 32.
           05 VT-ARGLEN              PIC S9(9) COMP-5 OCCURS 32.
           05 VT-NUMS                PIC X(32) VALUE LOW-VALUES.
           05 VT-CHECK2              PIC X(8) VALUE "MERROVEL".
