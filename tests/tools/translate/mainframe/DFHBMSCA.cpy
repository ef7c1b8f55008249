      *> Stand-in for the attribute constants until the shipped
      *> DFHBMSCA lands: only what SGNON names, which the test does not
      *> send to the terminal.
       01  DFHBMSCA.
           02 DFHBMPRO   PIC X VALUE '-'.
           02 DFHBMUNP   PIC X VALUE ' '.
           02 DFHBMBRY   PIC X VALUE 'H'.
