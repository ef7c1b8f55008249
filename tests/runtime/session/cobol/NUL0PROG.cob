       IDENTIFICATION DIVISION.
       PROGRAM-ID. NUL0PROG.
      *> Reached through LINK PROGRAM "NUL" X"00" "PROG": a NUL byte in a
      *> program name is handed to GnuCOBOL as "0".
       DATA DIVISION.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(300).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           DISPLAY "NUL0PROG ran"
           MOVE 0 TO RETURN-CODE
           GOBACK.
