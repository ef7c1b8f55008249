      *> The demo application: a pseudo-conversational inventory.
      *> Every terminal interaction is one run of this program under
      *> TRANSID DEMO; what it must remember between runs travels in
      *> the COMMAREA given to RETURN TRANSID:
      *>   list screen    (DEMLST)  ten items a page, PF7/PF8 to page,
      *>                            ENTER with an item id to edit it,
      *>                            PF5 to add, PF4 for the history;
      *>   detail screen  (DEMDTL)  edit or add one item, ENTER saves
      *>                            (REWRITE or WRITE), PF12 cancels;
      *>   history screen (DEMHIS)  the changes of this session, kept
      *>                            in the TS queue DEMOHIST.
      *> PF3 ends the session from every screen.
      *> Built by vantrell-cobc, which translates its EXEC CICS
      *> statements. Every command names RESP: the program looks at
      *> each response itself.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. DEMOPGM.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY DFHAID.
       COPY DEMOREC.
       COPY DFHBMSCA.

      *> Symbolic maps, written by vantrell-mapgen; each is followed by
      *> a view of its repeated lines (the slots of one map are laid
      *> out one after the other: 12-byte prefix, then per field
      *> length (2), attribute (1), 4 attribute bytes, data).
       COPY DEMOLST.
       01  LST-VIEW REDEFINES DEMLSTI.
           05 FILLER                 PIC X(42).
           05 LST-SLOT OCCURS 10.
              10 FILLER              PIC X(7).
              10 LST-LINE            PIC X(70).
       COPY DEMOHIS.
       01  HIS-VIEW REDEFINES DEMHISI.
           05 FILLER                 PIC X(42).
           05 HIS-SLOT OCCURS 15.
              10 FILLER              PIC X(7).
              10 HIS-LINE            PIC X(78).
       COPY DEMODTL.

      *> What the next run needs to know.
       01  WS-COMMAREA.
      *>   Screen on the terminal: L list, D detail, H history.
           05 CA-SCREEN              PIC X.
      *>   Detail mode: E edit, A add.
           05 CA-MODE                PIC X.
      *>   First and last item id of the list page shown.
           05 CA-FIRST-ID            PIC X(6).
           05 CA-LAST-ID             PIC X(6).
      *>   The item on the detail screen.
           05 CA-ITEM-ID             PIC X(6).
      *>   Changes made in this session (the items of DEMOHIST): the
      *>   queue is read only once something has written it.
           05 CA-CHANGES             PIC 9(4).
      *>   The item as the detail screen shows it. A save compares it
      *>   with the record read for update: another user's save in
      *>   between is not overwritten.
           05 CA-SHOWN               PIC X(80).

      *> The operands of the commands.
       01  WS-CICS.
           05 WS-RESP                PIC S9(8) COMP.
           05 WS-FILE                PIC X(8) VALUE "INVFILE".
           05 WS-QUEUE               PIC X(8) VALUE "DEMOHIST".
           05 WS-RECLEN              PIC S9(9) COMP-5 VALUE 80.
           05 WS-ITEM                PIC S9(9) COMP-5.
           05 WS-NUMITEMS            PIC S9(9) COMP-5.
           05 WS-ABSTIME             PIC S9(15) COMP-3.
           05 WS-DATE                PIC X(8).
           05 WS-TIME                PIC X(8).

       01  WS-WORK.
           05 WS-MSG                 PIC X(78).
           05 WS-COUNT               PIC 9(4) COMP.
           05 WS-I                   PIC 9(4) COMP.
           05 WS-FROM                PIC 9(4) COMP.
           05 WS-KEY                 PIC X(6).
      *>   The key a browse moves on (READNEXT gives back each key).
           05 WS-BROWSE-KEY          PIC X(6).
           05 WS-ID-NUM              PIC 9(6).
           05 WS-ID-TEXT             PIC X(6).
           05 WS-ID-LEN              PIC 9(4) COMP.
           05 WS-TRIES               PIC 9(4) COMP.
           05 WS-SKIP-KEY            PIC X(6).
           05 WS-NEW-FIRST           PIC X(6).
           05 WS-PAGE-ROWS           PIC 9(4) COMP VALUE 10.
           05 WS-QTY-TEXT            PIC X(5).
           05 WS-PRICE-TEXT          PIC X(8).
           05 WS-PRICE-NUM           PIC 9(5)V99.
      *>   A price in cents, with room for what a longer one has
      *>   past them.
           05 WS-CENTS               PIC 9(9)V9(6).
           05 WS-VALID               PIC X.
      *>   Y when the last LOAD-PAGE could read the inventory.
           05 WS-READ-OK             PIC X.
      *>   Y when WS-MSG already says that the file could not be used;
      *>   no command of this run asks for the file again then.
           05 WS-FAILED              PIC X.
      *>   Where the detail screen puts the cursor: the field DID,
      *>   DNAME, DQTY or DPRICE, spaces for where SEND-DETAIL puts it
      *>   by the mode.
           05 WS-CURSOR              PIC X(7).
           05 WS-EDIT-QTY            PIC ZZZZ9.
           05 WS-EDIT-PRICE          PIC ZZZZ9.99.
           05 WS-CHANGES             PIC ZZZ9.

       01  WS-LIST-LINE.
           05 LL-ID                  PIC X(6).
           05 FILLER                 PIC X VALUE SPACE.
           05 LL-NAME                PIC X(30).
           05 FILLER                 PIC X(2) VALUE SPACES.
           05 LL-QTY                 PIC ZZZZ9.
           05 FILLER                 PIC X(2) VALUE SPACES.
           05 LL-PRICE               PIC ZZZZ9.99.
           05 FILLER                 PIC X(2) VALUE SPACES.
           05 LL-UPDATED             PIC X(8).
           05 FILLER                 PIC X(6) VALUE SPACES.

      *> One line of the history queue.
       01  WS-HIST-LINE.
           05 HL-TIME                PIC X(8).
           05 FILLER                 PIC X VALUE SPACE.
           05 HL-ACTION              PIC X(8).
           05 FILLER                 PIC X VALUE SPACE.
           05 HL-ID                  PIC X(6).
           05 FILLER                 PIC X VALUE SPACE.
           05 HL-NAME                PIC X(30).
           05 FILLER                 PIC X VALUE SPACE.
           05 HL-QTY                 PIC ZZZZ9.
           05 FILLER                 PIC X(17) VALUE SPACES.

       01  WS-GOODBYE.
           05 FILLER                 PIC X(80) VALUE
              "Vantrell demo ended. Thank you.".

       LINKAGE SECTION.
       01  DFHCOMMAREA               PIC X(105).

       PROCEDURE DIVISION.
       MAIN-LINE.
           MOVE SPACES TO WS-MSG WS-CURSOR
           MOVE "N" TO WS-FAILED
           EXEC CICS ASKTIME ABSTIME(WS-ABSTIME) RESP(WS-RESP) END-EXEC
           EXEC CICS FORMATTIME ABSTIME(WS-ABSTIME) YYMMDD(WS-DATE)
                TIME(WS-TIME) RESP(WS-RESP)
           END-EXEC
      *>   No COMMAREA (or a foreign one): the session starts here.
           IF EIBCALEN NOT = LENGTH OF WS-COMMAREA
               MOVE LOW-VALUES TO CA-FIRST-ID CA-LAST-ID
               MOVE 0 TO CA-CHANGES
               PERFORM SHOW-FIRST-PAGE
           ELSE
               MOVE DFHCOMMAREA TO WS-COMMAREA
               EVALUATE CA-SCREEN
                   WHEN "D" PERFORM DETAIL-INPUT
                   WHEN "H" PERFORM HISTORY-INPUT
                   WHEN OTHER PERFORM LIST-INPUT
               END-EVALUATE
           END-IF
           EXEC CICS RETURN TRANSID("DEMO") COMMAREA(WS-COMMAREA)
                LENGTH(LENGTH OF WS-COMMAREA) RESP(WS-RESP)
           END-EXEC
           GOBACK.

      *> ------------------------------------------------------------
      *> The list screen.
       LIST-INPUT.
           MOVE SPACES TO DEMLSTI
           EXEC CICS RECEIVE MAP("DEMLST") MAPSET("DEMOLST")
                RESP(WS-RESP)
           END-EXEC
           IF WS-RESP NOT = DFHRESP(NORMAL)
               MOVE CA-FIRST-ID TO WS-KEY
               MOVE "PLEASE USE THE KEYS LISTED BELOW" TO WS-MSG
               PERFORM SHOW-PAGE-FROM
               EXIT PARAGRAPH
           END-IF
           EVALUATE EIBAID
               WHEN DFHPF3
                   PERFORM END-SESSION
               WHEN DFHPF8
                   PERFORM PAGE-FORWARD
               WHEN DFHPF7
                   PERFORM PAGE-BACKWARD
               WHEN DFHCLEAR
                   PERFORM SHOW-FIRST-PAGE
               WHEN DFHPF5
                   PERFORM START-ADD
               WHEN DFHPF4
                   PERFORM SHOW-HISTORY
               WHEN DFHENTER
                   PERFORM SELECT-ITEM
               WHEN OTHER
                   MOVE "THAT KEY IS NOT ASSIGNED ON THIS SCREEN"
                       TO WS-MSG
                   MOVE CA-FIRST-ID TO WS-KEY
                   PERFORM SHOW-PAGE-FROM
           END-EVALUATE.

       SELECT-ITEM.
           IF SELIDL = 0 OR SELIDI = SPACES OR SELIDI = LOW-VALUES
               MOVE "TYPE AN ITEM ID, THEN PRESS ENTER" TO WS-MSG
               MOVE CA-FIRST-ID TO WS-KEY
               PERFORM SHOW-PAGE-FROM
               EXIT PARAGRAPH
           END-IF
           MOVE SELIDI TO WS-KEY
           PERFORM CHECK-ID
           IF WS-VALID NOT = "Y"
               MOVE CA-FIRST-ID TO WS-KEY
               PERFORM SHOW-PAGE-FROM
               EXIT PARAGRAPH
           END-IF
           EXEC CICS READ FILE(WS-FILE) INTO(INV-RECORD) RIDFLD(WS-KEY)
                LENGTH(WS-RECLEN) RESP(WS-RESP)
           END-EXEC
           EVALUATE WS-RESP
               WHEN DFHRESP(NORMAL)
                   MOVE "E" TO CA-MODE
                   MOVE INV-ID TO CA-ITEM-ID
                   PERFORM SHOW-DETAIL
               WHEN DFHRESP(NOTFND)
                   STRING "ITEM " DELIMITED BY SIZE
                          WS-KEY DELIMITED BY SPACE
                          " NOT FOUND" DELIMITED BY SIZE
                       INTO WS-MSG
                   MOVE CA-FIRST-ID TO WS-KEY
                   PERFORM SHOW-PAGE-FROM
      *>       Any other response is a failure (the file held by another
      *>       program past the wait, say): the item may well exist.
               WHEN OTHER
                   MOVE "THE ITEM COULD NOT BE READ: TRY AGAIN"
                       TO WS-MSG
                   MOVE "Y" TO WS-FAILED
                   MOVE CA-FIRST-ID TO WS-KEY
                   PERFORM SHOW-PAGE-FROM
           END-EVALUATE.

      *> An item id is what the list shows: six digits. Fewer stand
      *> for the number ("30" is 000030), with blanks before or after
      *> them as a field typed over leaves them; anything else (a
      *> letter, a sign, a point, a blank between digits) is refused
      *> with a message in WS-MSG. A good id comes back in WS-KEY as
      *> six digits.
       CHECK-ID.
           MOVE "N" TO WS-VALID
           INSPECT WS-KEY REPLACING ALL LOW-VALUE BY SPACE
           IF WS-KEY = SPACES
               MOVE "THE ITEM ID IS REQUIRED" TO WS-MSG
               EXIT PARAGRAPH
           END-IF
           MOVE FUNCTION TRIM(WS-KEY) TO WS-ID-TEXT
           MOVE FUNCTION LENGTH(FUNCTION TRIM(WS-KEY)) TO WS-ID-LEN
           IF WS-ID-TEXT(1:WS-ID-LEN) IS NOT NUMERIC
               MOVE "THE ITEM ID MUST BE A NUMBER OF UP TO 6 DIGITS, "
                 & "SUCH AS 30 OR 000030" TO WS-MSG
               EXIT PARAGRAPH
           END-IF
           COMPUTE WS-ID-NUM = FUNCTION NUMVAL(WS-ID-TEXT(1:WS-ID-LEN))
           MOVE WS-ID-NUM TO WS-KEY
           MOVE "Y" TO WS-VALID.

       SHOW-FIRST-PAGE.
           MOVE LOW-VALUES TO WS-KEY
           PERFORM SHOW-PAGE-FROM.

       PAGE-FORWARD.
      *>   No page shown yet (the inventory was empty or could not be
      *>   read): there is no last item to go on from.
           IF CA-FIRST-ID = LOW-VALUES
               PERFORM SHOW-FIRST-PAGE
               EXIT PARAGRAPH
           END-IF
           MOVE CA-LAST-ID TO WS-KEY
           MOVE CA-LAST-ID TO WS-SKIP-KEY
           PERFORM LOAD-PAGE
           EVALUATE TRUE
               WHEN WS-READ-OK NOT = "Y"
                   PERFORM SEND-LIST
               WHEN WS-COUNT = 0
                   MOVE "YOU ARE ON THE LAST PAGE" TO WS-MSG
                   MOVE CA-FIRST-ID TO WS-KEY
                   PERFORM SHOW-PAGE-FROM
               WHEN OTHER
                   PERFORM SEND-LIST
           END-EVALUATE.

      *> Backward: read up to a page of items before the first one
      *> shown, then show the page that starts at the earliest.
       PAGE-BACKWARD.
      *>   No page shown yet: the first page is all there is.
           IF CA-FIRST-ID = LOW-VALUES
               PERFORM SHOW-FIRST-PAGE
               EXIT PARAGRAPH
           END-IF
           MOVE CA-FIRST-ID TO WS-NEW-FIRST
           MOVE 0 TO WS-COUNT WS-TRIES
           MOVE "Y" TO WS-READ-OK
           MOVE CA-FIRST-ID TO WS-BROWSE-KEY
           EXEC CICS STARTBR FILE(WS-FILE) RIDFLD(WS-BROWSE-KEY) GTEQ
                RESP(WS-RESP)
           END-EXEC
           IF WS-RESP NOT = DFHRESP(NORMAL)
               MOVE "N" TO WS-READ-OK
           ELSE
      *>       The first read backwards may deliver the item the browse
      *>       started at; a page plus that one bounds the reads.
               PERFORM UNTIL WS-COUNT >= WS-PAGE-ROWS
                       OR WS-TRIES > WS-PAGE-ROWS
                   ADD 1 TO WS-TRIES
                   EXEC CICS READPREV FILE(WS-FILE) INTO(INV-RECORD)
                        RIDFLD(WS-BROWSE-KEY) LENGTH(WS-RECLEN)
                        RESP(WS-RESP)
                   END-EXEC
      *>           ENDFILE: the first item is behind; anything else
      *>           is a failure.
                   IF WS-RESP NOT = DFHRESP(NORMAL)
                       IF WS-RESP NOT = DFHRESP(ENDFILE)
                           MOVE "N" TO WS-READ-OK
                       END-IF
                       EXIT PERFORM
                   END-IF
                   IF INV-ID < CA-FIRST-ID
                       MOVE INV-ID TO WS-NEW-FIRST
                       ADD 1 TO WS-COUNT
                   END-IF
               END-PERFORM
               EXEC CICS ENDBR FILE(WS-FILE) RESP(WS-RESP) END-EXEC
           END-IF
           IF WS-READ-OK NOT = "Y"
               MOVE LOW-VALUES TO DEMLSTO
               MOVE 0 TO WS-COUNT
               PERFORM SAY-READ-FAILED
               PERFORM SEND-LIST
               EXIT PARAGRAPH
           END-IF
           IF WS-COUNT = 0
               MOVE "YOU ARE ON THE FIRST PAGE" TO WS-MSG
           END-IF
           MOVE WS-NEW-FIRST TO WS-KEY
           PERFORM SHOW-PAGE-FROM.

      *> Shows the page whose first item is the first at or after
      *> WS-KEY.
       SHOW-PAGE-FROM.
           MOVE LOW-VALUES TO WS-SKIP-KEY
           PERFORM LOAD-PAGE
           IF WS-READ-OK = "Y" AND WS-COUNT = 0 AND WS-MSG = SPACES
               MOVE "THE INVENTORY IS EMPTY: PRESS PF5 TO ADD AN ITEM"
                   TO WS-MSG
           END-IF
           PERFORM SEND-LIST.

      *> The message of a list that could not be read. It replaces
      *> whatever the screen was to say (a list without its lines under
      *> "NOTHING WAS CHANGED" would pass for an empty inventory), unless
      *> that already tells of a file that could not be used.
       SAY-READ-FAILED.
           IF WS-FAILED NOT = "Y"
               MOVE "THE INVENTORY COULD NOT BE READ: TRY AGAIN"
                   TO WS-MSG
               MOVE "Y" TO WS-FAILED
           END-IF.

      *> Fills the list lines with up to a page of items from WS-KEY
      *> on, leaving out the item WS-SKIP-KEY. A file that could not be
      *> had earlier in this run is not asked for again: one key waits
      *> for a held file once, not once per command.
       LOAD-PAGE.
           MOVE LOW-VALUES TO DEMLSTO
           MOVE 0 TO WS-COUNT WS-TRIES
           MOVE "Y" TO WS-READ-OK
           IF WS-FAILED = "Y"
               MOVE "N" TO WS-READ-OK
           ELSE
               IF WS-KEY = LOW-VALUES
                   PERFORM CHECK-READABLE
               END-IF
           END-IF
           IF WS-READ-OK = "Y"
               MOVE WS-KEY TO WS-BROWSE-KEY
               EXEC CICS STARTBR FILE(WS-FILE) RIDFLD(WS-BROWSE-KEY)
                    GTEQ RESP(WS-RESP)
               END-EXEC
      *>       From any key but the top a failed start is a failure:
      *>       the demo never deletes an item a page starts at. From
      *>       the top, after CHECK-READABLE, it means an empty file.
               IF WS-RESP NOT = DFHRESP(NORMAL)
                       AND WS-KEY NOT = LOW-VALUES
                   MOVE "N" TO WS-READ-OK
               END-IF
           END-IF
           IF WS-READ-OK = "Y" AND WS-RESP = DFHRESP(NORMAL)
      *>       At most one item is left out: a page plus one read.
               PERFORM UNTIL WS-COUNT >= WS-PAGE-ROWS
                       OR WS-TRIES > WS-PAGE-ROWS
                   ADD 1 TO WS-TRIES
                   EXEC CICS READNEXT FILE(WS-FILE) INTO(INV-RECORD)
                        RIDFLD(WS-BROWSE-KEY) LENGTH(WS-RECLEN)
                        RESP(WS-RESP)
                   END-EXEC
      *>           ENDFILE: no more items; anything else is a failure.
                   IF WS-RESP NOT = DFHRESP(NORMAL)
                       IF WS-RESP NOT = DFHRESP(ENDFILE)
                           MOVE "N" TO WS-READ-OK
                       END-IF
                       EXIT PERFORM
                   END-IF
                   IF INV-ID NOT = WS-SKIP-KEY
                       ADD 1 TO WS-COUNT
                       IF WS-COUNT = 1
                           MOVE INV-ID TO CA-FIRST-ID
                       END-IF
                       MOVE INV-ID TO CA-LAST-ID
                       PERFORM FORMAT-LIST-LINE
                       MOVE WS-LIST-LINE TO LST-LINE(WS-COUNT)
                   END-IF
               END-PERFORM
               EXEC CICS ENDBR FILE(WS-FILE) RESP(WS-RESP) END-EXEC
           END-IF
           IF WS-READ-OK NOT = "Y"
               MOVE LOW-VALUES TO DEMLSTO
               MOVE 0 TO WS-COUNT
               PERFORM SAY-READ-FAILED
           END-IF.

      *> A browse that cannot start has either nothing at or after its
      *> key, or no file to read (held by another program past the
      *> wait, say): STARTBR answers both alike. So before a browse
      *> from the top, a READ of the lowest key tells whether the file
      *> can be read: NOTFND then (no item has that key), an error when
      *> it cannot. From that READ on, this transaction holds the file
      *> to its end, so the browse after it sees the file as the READ
      *> did, waits for nothing, and fails only on an empty file.
       CHECK-READABLE.
           EXEC CICS READ FILE(WS-FILE) INTO(INV-RECORD) RIDFLD(WS-KEY)
                LENGTH(WS-RECLEN) RESP(WS-RESP)
           END-EXEC
           IF WS-RESP NOT = DFHRESP(NORMAL)
                   AND WS-RESP NOT = DFHRESP(NOTFND)
               MOVE "N" TO WS-READ-OK
           END-IF.

       FORMAT-LIST-LINE.
           MOVE INV-ID TO LL-ID
           MOVE INV-NAME TO LL-NAME
           MOVE INV-QTY TO LL-QTY
           MOVE INV-PRICE TO LL-PRICE
           MOVE INV-UPDATED TO LL-UPDATED.

       SEND-LIST.
      *>   Lines past the last item are blanked; the rest of DEMLSTO
      *>   was filled by LOAD-PAGE.
           COMPUTE WS-FROM = WS-COUNT + 1
           PERFORM VARYING WS-I FROM WS-FROM BY 1
                   UNTIL WS-I > WS-PAGE-ROWS
               MOVE SPACES TO LST-LINE(WS-I)
           END-PERFORM
           MOVE WS-DATE TO LDATEO
           MOVE WS-TIME TO LTIMEO
           MOVE SPACES TO SELIDO
           MOVE WS-MSG TO LMSGO
           MOVE CA-CHANGES TO WS-CHANGES
           STRING "CHANGES THIS SESSION:" DELIMITED BY SIZE
                  WS-CHANGES DELIMITED BY SIZE
                  "  (PF4 SHOWS THEM)" DELIMITED BY SIZE
               INTO LCHGO
           MOVE "L" TO CA-SCREEN
           EXEC CICS SEND MAP("DEMLST") MAPSET("DEMOLST") ERASE FREEKB
                RESP(WS-RESP)
           END-EXEC.

      *> ------------------------------------------------------------
      *> The detail screen.
       START-ADD.
           MOVE "A" TO CA-MODE
           MOVE SPACES TO CA-ITEM-ID
           INITIALIZE INV-RECORD
           PERFORM SHOW-DETAIL.

       SHOW-DETAIL.
           MOVE LOW-VALUES TO DEMDTLO
           MOVE WS-DATE TO DDATEO
           MOVE WS-TIME TO DTIMEO
           IF CA-MODE = "A"
               MOVE "ADD A NEW ITEM" TO DMODEO
               MOVE SPACES TO DIDO DNAMEO DQTYO DPRICEO DUPDO
           ELSE
               MOVE "EDIT ITEM" TO DMODEO
               MOVE INV-ID TO DIDO
               MOVE INV-NAME TO DNAMEO
      *>       Numbers left-aligned, without leading zeros: what a user
      *>       types over the start of the field is the number then.
               MOVE INV-QTY TO WS-EDIT-QTY
               MOVE FUNCTION TRIM(WS-EDIT-QTY LEADING) TO DQTYO
               MOVE INV-PRICE TO WS-EDIT-PRICE
               MOVE FUNCTION TRIM(WS-EDIT-PRICE LEADING) TO DPRICEO
               MOVE INV-UPDATED TO DUPDO
               MOVE INV-RECORD TO CA-SHOWN
           END-IF
           PERFORM SEND-DETAIL.

      *> The cursor goes to the first field in error (CHECK-DETAIL
      *> leaves its name in WS-CURSOR); with none, to ITEM ID when
      *> adding and to NAME when editing: -1 in the field's length and
      *> SEND MAP ... CURSOR.
       SEND-DETAIL.
           IF WS-CURSOR = SPACES
               IF CA-MODE = "A"
                   MOVE "DID" TO WS-CURSOR
               ELSE
                   MOVE "DNAME" TO WS-CURSOR
               END-IF
           END-IF
           EVALUATE WS-CURSOR
               WHEN "DID"    MOVE -1 TO DIDL
               WHEN "DQTY"   MOVE -1 TO DQTYL
               WHEN "DPRICE" MOVE -1 TO DPRICEL
               WHEN OTHER    MOVE -1 TO DNAMEL
           END-EVALUATE
      *>   The id can be typed only when adding.
           IF CA-MODE NOT = "A"
               MOVE DFHPROTI TO DIDA
           END-IF
           MOVE WS-MSG TO DMSGO
           MOVE "D" TO CA-SCREEN
           EXEC CICS SEND MAP("DEMDTL") MAPSET("DEMODTL") ERASE FREEKB
                CURSOR RESP(WS-RESP)
           END-EXEC.

       DETAIL-INPUT.
           MOVE SPACES TO DEMDTLI
           EXEC CICS RECEIVE MAP("DEMDTL") MAPSET("DEMODTL")
                RESP(WS-RESP)
           END-EXEC
           IF WS-RESP NOT = DFHRESP(NORMAL)
               MOVE "PLEASE USE THE KEYS LISTED BELOW" TO WS-MSG
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
           EVALUATE EIBAID
               WHEN DFHPF3
                   PERFORM END-SESSION
               WHEN DFHPF12
                   MOVE "NOTHING WAS CHANGED" TO WS-MSG
                   MOVE CA-FIRST-ID TO WS-KEY
                   PERFORM SHOW-PAGE-FROM
               WHEN DFHENTER
                   PERFORM SAVE-DETAIL
               WHEN OTHER
                   MOVE "THAT KEY IS NOT ASSIGNED ON THIS SCREEN"
                       TO WS-MSG
                   PERFORM RESEND-DETAIL
           END-EVALUATE.

      *> Sends the detail screen again as the terminal shows it, with
      *> a message (the map keeps what was typed).
       RESEND-DETAIL.
           MOVE LOW-VALUES TO DEMDTLO
           MOVE WS-DATE TO DDATEO
           MOVE WS-TIME TO DTIMEO
           PERFORM SEND-DETAIL.

       SAVE-DETAIL.
           PERFORM CHECK-DETAIL
           IF WS-VALID NOT = "Y"
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
           IF CA-MODE = "A"
               PERFORM ADD-ITEM
           ELSE
               PERFORM UPDATE-ITEM
           END-IF.

      *> Every value must fit the record as typed: nothing is cut off
      *> or rounded without a word.
       CHECK-DETAIL.
           MOVE "N" TO WS-VALID
           INSPECT DEMDTLI REPLACING ALL LOW-VALUE BY SPACE
      *>   WS-CURSOR follows the checks: it names the field in error
      *>   when one fails.
           IF CA-MODE = "A"
               MOVE "DID" TO WS-CURSOR
               MOVE DIDI TO WS-KEY
               PERFORM CHECK-ID
               IF WS-VALID NOT = "Y"
                   EXIT PARAGRAPH
               END-IF
               MOVE "N" TO WS-VALID
           END-IF
           MOVE "DNAME" TO WS-CURSOR
           IF DNAMEI = SPACES
               MOVE "THE NAME IS REQUIRED" TO WS-MSG
               EXIT PARAGRAPH
           END-IF
           MOVE "DQTY" TO WS-CURSOR
           MOVE FUNCTION TRIM(DQTYI) TO WS-QTY-TEXT
           MOVE FUNCTION TRIM(DPRICEI) TO WS-PRICE-TEXT
           EVALUATE TRUE
               WHEN WS-QTY-TEXT = SPACES
                   MOVE "THE QUANTITY IS REQUIRED" TO WS-MSG
               WHEN FUNCTION TEST-NUMVAL(WS-QTY-TEXT) NOT = 0
                   MOVE "THE QUANTITY MUST BE A NUMBER" TO WS-MSG
               WHEN FUNCTION NUMVAL(WS-QTY-TEXT) < 0
                   MOVE "THE QUANTITY CANNOT BE NEGATIVE" TO WS-MSG
               WHEN FUNCTION NUMVAL(WS-QTY-TEXT)
                    NOT = FUNCTION INTEGER-PART(
                          FUNCTION NUMVAL(WS-QTY-TEXT))
                   MOVE "THE QUANTITY MUST BE A WHOLE NUMBER" TO WS-MSG
               WHEN OTHER
                   MOVE "DPRICE" TO WS-CURSOR
                   PERFORM CHECK-PRICE
           END-EVALUATE
      *>   All good: a later message (a file that could not be had)
      *>   leaves the cursor where the screen puts it.
           IF WS-VALID = "Y"
               MOVE SPACES TO WS-CURSOR
           END-IF.

       CHECK-PRICE.
           EVALUATE TRUE
               WHEN WS-PRICE-TEXT = SPACES
                   MOVE "THE PRICE IS REQUIRED" TO WS-MSG
               WHEN FUNCTION TEST-NUMVAL(WS-PRICE-TEXT) NOT = 0
                   MOVE "THE PRICE MUST BE A NUMBER SUCH AS 12.50"
                       TO WS-MSG
               WHEN FUNCTION NUMVAL(WS-PRICE-TEXT) < 0
                   MOVE "THE PRICE CANNOT BE NEGATIVE" TO WS-MSG
               WHEN FUNCTION NUMVAL(WS-PRICE-TEXT) > 99999.99
                   MOVE "THE PRICE CANNOT BE MORE THAN 99999.99"
                       TO WS-MSG
               WHEN OTHER
                   PERFORM CHECK-CENTS
           END-EVALUATE.

      *> A price is kept in cents: "1.234" would be stored as 1.23.
      *> Zeros past the cents ("1.230") lose nothing.
       CHECK-CENTS.
           COMPUTE WS-CENTS = FUNCTION NUMVAL(WS-PRICE-TEXT) * 100
           IF WS-CENTS NOT = FUNCTION INTEGER-PART(WS-CENTS)
               MOVE "THE PRICE CAN HAVE AT MOST TWO DECIMALS, "
                 & "SUCH AS 12.50" TO WS-MSG
           ELSE
               MOVE "Y" TO WS-VALID
           END-IF.

      *> Moves the screen's values into INV-RECORD.
       TAKE-DETAIL.
           MOVE DNAMEI TO INV-NAME
           COMPUTE INV-QTY = FUNCTION NUMVAL(WS-QTY-TEXT)
           COMPUTE INV-PRICE = FUNCTION NUMVAL(WS-PRICE-TEXT)
           MOVE WS-DATE TO INV-UPDATED.

       UPDATE-ITEM.
      *>   The screen as it was sent: when nothing on it was changed,
      *>   there is nothing to save, and the file is not even read (a
      *>   save would only stamp a new date and add a history entry).
           MOVE CA-SHOWN TO INV-RECORD
           IF DNAMEI = INV-NAME
              AND FUNCTION NUMVAL(WS-QTY-TEXT) = INV-QTY
              AND FUNCTION NUMVAL(WS-PRICE-TEXT) = INV-PRICE
               STRING "NOTHING WAS CHANGED IN ITEM " DELIMITED BY SIZE
                      CA-ITEM-ID DELIMITED BY SIZE
                   INTO WS-MSG
               MOVE CA-FIRST-ID TO WS-KEY
               PERFORM SHOW-PAGE-FROM
               EXIT PARAGRAPH
           END-IF
           MOVE CA-ITEM-ID TO WS-KEY
      *> Read for update: no other session changes the item between
      *> this READ and the REWRITE.
           EXEC CICS READ FILE(WS-FILE) INTO(INV-RECORD) RIDFLD(WS-KEY)
                LENGTH(WS-RECLEN) UPDATE RESP(WS-RESP)
           END-EXEC
           IF WS-RESP = DFHRESP(NOTFND)
               MOVE "THE ITEM HAS BEEN REMOVED MEANWHILE" TO WS-MSG
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
           IF WS-RESP NOT = DFHRESP(NORMAL)
               MOVE "THE ITEM WAS NOT SAVED: THE INVENTORY COULD NOT "
                 & "BE READ. TRY AGAIN" TO WS-MSG
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
      *>   Someone saved the item since this screen was sent: their
      *>   change stays, and the user sees the item as it is now.
           IF INV-RECORD NOT = CA-SHOWN
               MOVE "THE ITEM WAS CHANGED MEANWHILE: NOT SAVED. "
                 & "CHECK IT AND SAVE AGAIN" TO WS-MSG
               PERFORM SHOW-DETAIL
               EXIT PARAGRAPH
           END-IF
           PERFORM TAKE-DETAIL
           EXEC CICS REWRITE FILE(WS-FILE) FROM(INV-RECORD)
                LENGTH(WS-RECLEN) RESP(WS-RESP)
           END-EXEC
           IF WS-RESP NOT = DFHRESP(NORMAL)
               MOVE "THE ITEM WAS NOT SAVED: IT COULD NOT BE "
                 & "WRITTEN. TRY AGAIN" TO WS-MSG
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
           MOVE "UPDATED" TO HL-ACTION
           PERFORM LOG-CHANGE
           STRING "ITEM " DELIMITED BY SIZE
                  INV-ID DELIMITED BY SIZE
                  " UPDATED" DELIMITED BY SIZE
               INTO WS-MSG
           MOVE CA-FIRST-ID TO WS-KEY
           PERFORM SHOW-PAGE-FROM.

      *> WS-KEY holds the id as CHECK-DETAIL took it. The READ is for
      *> update: it takes the file exclusively at once, so the WRITE
      *> after it has nothing left to wait for (a READ would take it
      *> shared, and the WRITE would queue for it a second time).
       ADD-ITEM.
           EXEC CICS READ FILE(WS-FILE) INTO(INV-RECORD) RIDFLD(WS-KEY)
                LENGTH(WS-RECLEN) UPDATE RESP(WS-RESP)
           END-EXEC
           IF WS-RESP = DFHRESP(NORMAL)
               MOVE "AN ITEM WITH THIS ID EXISTS ALREADY" TO WS-MSG
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
           IF WS-RESP NOT = DFHRESP(NOTFND)
               MOVE "THE ITEM WAS NOT ADDED: THE INVENTORY COULD NOT "
                 & "BE READ. TRY AGAIN" TO WS-MSG
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
           INITIALIZE INV-RECORD
           MOVE WS-KEY TO INV-ID
           PERFORM TAKE-DETAIL
           EXEC CICS WRITE FILE(WS-FILE) FROM(INV-RECORD) RIDFLD(WS-KEY)
                LENGTH(WS-RECLEN) RESP(WS-RESP)
           END-EXEC
           IF WS-RESP NOT = DFHRESP(NORMAL)
               MOVE "THE ITEM WAS NOT ADDED: IT COULD NOT BE "
                 & "WRITTEN. TRY AGAIN" TO WS-MSG
               PERFORM RESEND-DETAIL
               EXIT PARAGRAPH
           END-IF
           MOVE "ADDED" TO HL-ACTION
           PERFORM LOG-CHANGE
           STRING "ITEM " DELIMITED BY SIZE
                  INV-ID DELIMITED BY SIZE
                  " ADDED" DELIMITED BY SIZE
               INTO WS-MSG
           MOVE INV-ID TO WS-KEY
           PERFORM SHOW-PAGE-FROM.

      *> Appends the change in INV-RECORD to the history queue.
       LOG-CHANGE.
           MOVE WS-TIME TO HL-TIME
           MOVE INV-ID TO HL-ID
           MOVE INV-NAME TO HL-NAME
           MOVE INV-QTY TO HL-QTY
           EXEC CICS WRITEQ TS QUEUE(WS-QUEUE) FROM(WS-HIST-LINE)
                NUMITEMS(WS-NUMITEMS) RESP(WS-RESP)
           END-EXEC
           IF WS-RESP = DFHRESP(NORMAL)
               MOVE WS-NUMITEMS TO CA-CHANGES
           END-IF.

      *> ------------------------------------------------------------
      *> The history screen.

       SHOW-HISTORY.
           MOVE LOW-VALUES TO DEMHISO
           MOVE WS-DATE TO HDATEO
           MOVE WS-TIME TO HTIMEO
           MOVE 0 TO WS-COUNT
           IF CA-CHANGES > 15
               COMPUTE WS-FROM = CA-CHANGES - 14
           ELSE
               MOVE 1 TO WS-FROM
           END-IF
      *>   Without a change there is no queue to read.
           IF CA-CHANGES > 0
               PERFORM VARYING WS-ITEM FROM WS-FROM BY 1
                       UNTIL WS-ITEM > CA-CHANGES
                   EXEC CICS READQ TS QUEUE(WS-QUEUE) INTO(WS-HIST-LINE)
                        ITEM(WS-ITEM) NUMITEMS(WS-NUMITEMS)
                        RESP(WS-RESP)
                   END-EXEC
                   IF WS-RESP NOT = DFHRESP(NORMAL)
                       EXIT PERFORM
                   END-IF
                   ADD 1 TO WS-COUNT
                   MOVE WS-HIST-LINE TO HIS-LINE(WS-COUNT)
               END-PERFORM
               MOVE "THE MOST RECENT CHANGE IS LAST" TO HMSGO
           ELSE
               MOVE "NO CHANGE HAS BEEN MADE IN THIS SESSION" TO HMSGO
           END-IF
           COMPUTE WS-FROM = WS-COUNT + 1
           PERFORM VARYING WS-I FROM WS-FROM BY 1 UNTIL WS-I > 15
               MOVE SPACES TO HIS-LINE(WS-I)
           END-PERFORM
           MOVE "H" TO CA-SCREEN
           EXEC CICS SEND MAP("DEMHIS") MAPSET("DEMOHIS") ERASE FREEKB
                RESP(WS-RESP)
           END-EXEC.

       HISTORY-INPUT.
           MOVE SPACES TO DEMHISI
           EXEC CICS RECEIVE MAP("DEMHIS") MAPSET("DEMOHIS")
                RESP(WS-RESP)
           END-EXEC
           IF WS-RESP = DFHRESP(NORMAL) AND EIBAID = DFHPF3
               PERFORM END-SESSION
           END-IF
           MOVE CA-FIRST-ID TO WS-KEY
           PERFORM SHOW-PAGE-FROM.

      *> ------------------------------------------------------------
       END-SESSION.
           EXEC CICS SEND TEXT FROM(WS-GOODBYE) ERASE FREEKB
                RESP(WS-RESP)
           END-EXEC
           EXEC CICS RETURN END-EXEC.
