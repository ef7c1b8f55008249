      *> The menu the sign-on program transfers to.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SGNMENU.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01  WS-TEXT       PIC X(40).
       LINKAGE SECTION.
       01  DFHCOMMAREA.
           05  CA-STATE  PIC X.
           05  CA-USER   PIC X(8).
           05  CA-TRIES  PIC 9(2).
       PROCEDURE DIVISION.
           STRING 'WELCOME ' CA-USER ' AFTER ' CA-TRIES ' FAILED'
               DELIMITED BY SIZE INTO WS-TEXT
           EXEC CICS SEND TEXT FROM(WS-TEXT) ERASE FREEKB END-EXEC
           EXEC CICS RETURN END-EXEC.
