      *> DFHBMSCA: the BMS attribute, colour, highlight and validation
      *> constants, and the input flags of RECEIVE MAP.
      *>
      *> Programs run in ASCII (Latin-1) here, and what they send goes out
      *> through EBCDIC code page 037. Each output constant is therefore
      *> the Latin-1 character whose code page 037 byte is the published
      *> value (shown after EBCDIC): MOVE DFHBMPRO TO nameA, or a literal
      *> '-' as on a mainframe, both reach the terminal as X'60'.
      *> The input flags are the bytes RECEIVE MAP writes into nameF.
       01  DFHBMSCA.
      *> Field attributes: SEND MAP reads the byte through the code page, as
      *> text; the value is the published 3270 attribute character.
      *>    DFHBMUNP EBCDIC X'40': unprotected
           02  DFHBMUNP  PIC X VALUE X'20'.
      *>    DFHBMUNN EBCDIC X'50': unprotected, numeric
           02  DFHBMUNN  PIC X VALUE X'26'.
      *>    DFHBMPRO EBCDIC X'60': protected
           02  DFHBMPRO  PIC X VALUE X'2D'.
      *>    DFHBMASK EBCDIC X'F0': autoskip
           02  DFHBMASK  PIC X VALUE X'30'.
      *>    DFHBMBRY EBCDIC X'C8': unprotected, bright
           02  DFHBMBRY  PIC X VALUE X'48'.
      *>    DFHBMDAR EBCDIC X'4C': unprotected, dark
           02  DFHBMDAR  PIC X VALUE X'3C'.
      *>    DFHBMFSE EBCDIC X'C1': unprotected, modified (FSET)
           02  DFHBMFSE  PIC X VALUE X'41'.
      *>    DFHBMPRF EBCDIC X'61': protected, modified
           02  DFHBMPRF  PIC X VALUE X'2F'.
      *>    DFHBMASF EBCDIC X'F1': autoskip, modified
           02  DFHBMASF  PIC X VALUE X'31'.
      *>    DFHBMASB EBCDIC X'F8': autoskip, bright
           02  DFHBMASB  PIC X VALUE X'38'.
      *>    DFHUNNOD EBCDIC X'4D': unprotected, dark, modified
           02  DFHUNNOD  PIC X VALUE X'28'.
      *>    DFHUNIMD EBCDIC X'C9': unprotected, bright, modified
           02  DFHUNIMD  PIC X VALUE X'49'.
      *>    DFHUNNUM EBCDIC X'D1': unprotected, numeric, modified
           02  DFHUNNUM  PIC X VALUE X'4A'.
      *>    DFHUNNUB EBCDIC X'D8': unprotected, numeric, bright
           02  DFHUNNUB  PIC X VALUE X'51'.
      *>    DFHUNINT EBCDIC X'D9': unprotected, numeric, bright, modified
           02  DFHUNINT  PIC X VALUE X'52'.
      *>    DFHUNNON EBCDIC X'5D': unprotected, numeric, dark, modified
           02  DFHUNNON  PIC X VALUE X'29'.
      *>    DFHPROTI EBCDIC X'E8': protected, bright
           02  DFHPROTI  PIC X VALUE X'59'.
      *>    DFHPROTN EBCDIC X'6C': protected, dark
           02  DFHPROTN  PIC X VALUE X'25'.
      *> Colours (nameC) and highlighting (nameH); X'00' leaves the map's.
      *>    DFHDFCOL EBCDIC X'00': the map's colour
           02  DFHDFCOL  PIC X VALUE X'00'.
      *>    DFHBLUE EBCDIC X'F1': blue
           02  DFHBLUE   PIC X VALUE X'31'.
      *>    DFHRED EBCDIC X'F2': red
           02  DFHRED    PIC X VALUE X'32'.
      *>    DFHPINK EBCDIC X'F3': pink
           02  DFHPINK   PIC X VALUE X'33'.
      *>    DFHGREEN EBCDIC X'F4': green
           02  DFHGREEN  PIC X VALUE X'34'.
      *>    DFHTURQ EBCDIC X'F5': turquoise
           02  DFHTURQ   PIC X VALUE X'35'.
      *>    DFHYELLO EBCDIC X'F6': yellow
           02  DFHYELLO  PIC X VALUE X'36'.
      *>    DFHNEUTR EBCDIC X'F7': neutral
           02  DFHNEUTR  PIC X VALUE X'37'.
      *>    DFHDFHI EBCDIC X'00': the map's highlighting
           02  DFHDFHI   PIC X VALUE X'00'.
      *>    DFHBLINK EBCDIC X'F1': blink
           02  DFHBLINK  PIC X VALUE X'31'.
      *>    DFHREVRS EBCDIC X'F2': reverse video
           02  DFHREVRS  PIC X VALUE X'32'.
      *>    DFHUNDLN EBCDIC X'F4': underscore
           02  DFHUNDLN  PIC X VALUE X'34'.
      *> Field validation (nameV).
      *>    DFHMFIL EBCDIC X'04': mandatory fill
           02  DFHMFIL   PIC X VALUE X'9C'.
      *>    DFHMENT EBCDIC X'02': mandatory entry
           02  DFHMENT   PIC X VALUE X'02'.
      *>    DFHMFE EBCDIC X'06': fill and entry
           02  DFHMFE    PIC X VALUE X'86'.
      *>    DFHMT EBCDIC X'01': trigger
           02  DFHMT     PIC X VALUE X'01'.
      *>    DFHMFT EBCDIC X'05': fill and trigger
           02  DFHMFT    PIC X VALUE X'09'.
      *>    DFHMET EBCDIC X'03': entry and trigger
           02  DFHMET    PIC X VALUE X'03'.
      *>    DFHMFET EBCDIC X'07': fill, entry and trigger
           02  DFHMFET   PIC X VALUE X'7F'.
      *> Input flags (nameF after RECEIVE MAP), as written.
      *>    DFHBMEOF: the user erased the field (EOF)
           02  DFHBMEOF  PIC X VALUE X'80'.
      *>    DFHBMCUR: the cursor was in the field
           02  DFHBMCUR  PIC X VALUE X'02'.
      *>    DFHBMEC: erased, and the cursor was in it
           02  DFHBMEC   PIC X VALUE X'82'.
