      *> Transaction program of the data set tests: reads one record
      *> through each of three files that the test defines by their
      *> data set names only, and shows what each READ gave:
      *>   CUSTF   the cluster, key K0000007
      *>   CUSTP   a path over the cluster's alternate index, key R002
      *>   CUSTA   a path named as CSD extracts name them (AIX.xxx),
      *>           key R002
      *>   NOSUCH  a data set defined nowhere
      *> Each line: "CATREAD <file> <response> <record>".
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CATREAD.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY VTCMDWS.
       01 WS-FILE    PIC X(8).
       01 WS-KEY     PIC X(8).
       01 WS-LEN     PIC S9(9) COMP-5 VALUE 80.
       01 WS-REC     PIC X(80).
       01 WS-RC      PIC S9(9) COMP-5.
       01 WS-RC-SHOWN PIC -9.
       LINKAGE SECTION.
       COPY DFHEIBLK.
       01 DFHCOMMAREA PIC X(1).
       PROCEDURE DIVISION USING DFHEIBLK DFHCOMMAREA.
           MOVE "CUSTF" TO WS-FILE
           MOVE "K0000007" TO WS-KEY
           PERFORM READ-KEY
           MOVE "CUSTP" TO WS-FILE
           MOVE "R002" TO WS-KEY
           PERFORM READ-KEY
           MOVE "CUSTA" TO WS-FILE
           MOVE "R002" TO WS-KEY
           PERFORM READ-KEY
           MOVE "NOSUCH" TO WS-FILE
           MOVE "K0000007" TO WS-KEY
           PERFORM READ-KEY
           MOVE 0 TO RETURN-CODE
           GOBACK.
       READ-KEY.
           MOVE SPACES TO WS-REC
           PERFORM VC-BEGIN
           MOVE 0 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VC-LEN
           PERFORM VC-ARG
           MOVE 1 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-REC
           MOVE LENGTH OF WS-REC TO VC-LEN
           PERFORM VC-ARG
           MOVE 3 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-LEN
           MOVE 4 TO VC-LEN
           PERFORM VC-ARG
           MOVE 5 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-KEY
           MOVE LENGTH OF WS-KEY TO VC-LEN
           PERFORM VC-ARG
           CALL "VANTRELL_READ" USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO WS-RC
           MOVE WS-RC TO WS-RC-SHOWN
           DISPLAY "CATREAD " FUNCTION TRIM(WS-FILE) " " WS-RC-SHOWN
               " " WS-REC.
       COPY VTCMD.
