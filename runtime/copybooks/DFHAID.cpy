      *> Attention identifiers, as EIBAID holds them here: the 3270
      *> AID byte taken through the terminal's inbound EBCDIC table
      *> (ENTER is the apostrophe, CLEAR the underscore, PF1 "1").
      *> Compare EIBAID with these names, never with the EBCDIC codes.
       01  DFHAID.
           02 DFHNULL    PIC X VALUE X"00".
           02 DFHENTER   PIC X VALUE X"27".
           02 DFHCLEAR   PIC X VALUE X"5F".
           02 DFHCLRP    PIC X VALUE X"7C".
           02 DFHPEN     PIC X VALUE X"3D".
           02 DFHOPID    PIC X VALUE X"57".
           02 DFHMSRE    PIC X VALUE X"58".
           02 DFHSTRF    PIC X VALUE X"68".
           02 DFHTRIG    PIC X VALUE X"22".
           02 DFHPA1     PIC X VALUE X"25".
           02 DFHPA2     PIC X VALUE X"3E".
           02 DFHPA3     PIC X VALUE X"2C".
           02 DFHPF1     PIC X VALUE X"31".
           02 DFHPF2     PIC X VALUE X"32".
           02 DFHPF3     PIC X VALUE X"33".
           02 DFHPF4     PIC X VALUE X"34".
           02 DFHPF5     PIC X VALUE X"35".
           02 DFHPF6     PIC X VALUE X"36".
           02 DFHPF7     PIC X VALUE X"37".
           02 DFHPF8     PIC X VALUE X"38".
           02 DFHPF9     PIC X VALUE X"39".
           02 DFHPF10    PIC X VALUE X"3A".
           02 DFHPF11    PIC X VALUE X"23".
           02 DFHPF12    PIC X VALUE X"40".
           02 DFHPF13    PIC X VALUE X"41".
           02 DFHPF14    PIC X VALUE X"42".
           02 DFHPF15    PIC X VALUE X"43".
           02 DFHPF16    PIC X VALUE X"44".
           02 DFHPF17    PIC X VALUE X"45".
           02 DFHPF18    PIC X VALUE X"46".
           02 DFHPF19    PIC X VALUE X"47".
           02 DFHPF20    PIC X VALUE X"48".
           02 DFHPF21    PIC X VALUE X"49".
           02 DFHPF22    PIC X VALUE X"5B".
           02 DFHPF23    PIC X VALUE X"2E".
           02 DFHPF24    PIC X VALUE X"3C".
