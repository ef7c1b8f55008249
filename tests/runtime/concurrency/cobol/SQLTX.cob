      *> Transaction program that changes a data file and an SQL table in
      *> one transaction, or reads both. Environment SQLTX_MODE:
      *>   W  WRITE K0000050 to CUST, then UPDATE stock SET qty = qty + 1
      *>   R  READ K0000050 from CUST, then INSERT INTO seen the qty that
      *>      the transaction sees
      *> Shows "SQLTX <mode> FILE <rc> SQL <rc>"; any failure ends the
      *> session with code 12.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SQLTX.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY VTARGS.
       COPY VTCMDWS.
       01 WS-FILE    PIC X(8) VALUE "CUST".
       01 WS-KEY     PIC X(8) VALUE "K0000050".
       01 WS-LEN     PIC S9(9) COMP-5 VALUE 80.
       01 WS-REC.
          05 WS-ID      PIC X(8).
          05 WS-REGION  PIC X(4).
          05 WS-NAME    PIC X(20).
          05 WS-FILL    PIC X(48).
       01 WS-MODE    PIC X.
       01 WS-RC      PIC S9(9) COMP-5.
       01 WS-SQL-RC  PIC S9(9) COMP-5.
       01 WS-SHOW    PIC -9(9).
       01 WS-SHOW-2  PIC -9(9).
       01 WS-SQLCA   PIC X(136).
       01 WS-NULL    USAGE POINTER VALUE NULL.
       01 WS-ZERO    PIC S9(9) COMP-5 VALUE 0.
       01 WS-STMT    PIC X(80).
       LINKAGE SECTION.
       COPY DFHEIBLK.
       PROCEDURE DIVISION USING DFHEIBLK.
           MOVE SPACES TO WS-MODE
           ACCEPT WS-MODE FROM ENVIRONMENT "SQLTX_MODE"
           MOVE SPACES TO WS-STMT
           IF WS-MODE = "W"
              PERFORM WRITE-REC
              STRING "UPDATE stock SET qty = qty + 1" X"00"
                     DELIMITED BY SIZE INTO WS-STMT
           ELSE
              PERFORM READ-REC
              STRING "INSERT INTO seen SELECT qty FROM stock" X"00"
                     DELIMITED BY SIZE INTO WS-STMT
           END-IF
           PERFORM EXEC-SQL
           MOVE WS-RC TO WS-SHOW
           MOVE WS-SQL-RC TO WS-SHOW-2
           DISPLAY "SQLTX " WS-MODE " FILE " WS-SHOW " SQL " WS-SHOW-2
           IF WS-RC NOT = 0 OR WS-SQL-RC NOT = 0
              MOVE 12 TO RETURN-CODE
           ELSE
              MOVE 0 TO RETURN-CODE
           END-IF
           GOBACK.

       EXEC-SQL.
           CALL "GIXSQLStartSQL"
           CALL "GIXSQLExec" USING BY REFERENCE WS-SQLCA
                                   BY VALUE WS-NULL
                                   BY VALUE WS-ZERO
                                   BY REFERENCE WS-STMT
           MOVE RETURN-CODE TO WS-SQL-RC
           CALL "GIXSQLEndSQL".

       WRITE-REC.
           MOVE SPACES TO WS-REC
           MOVE WS-KEY TO WS-ID
           MOVE "W050" TO WS-REGION
           MOVE "WRITTEN WITH SQL" TO WS-NAME
           MOVE ALL "." TO WS-FILL
           PERFORM FILE-OPTIONS
           CALL "VANTRELL_WRITE_FILE" USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO WS-RC.

       READ-REC.
           PERFORM FILE-OPTIONS
           MOVE 3 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-LEN
           MOVE 4 TO VC-LEN
           PERFORM VC-ARG
           CALL "VANTRELL_READ" USING DFHEIBLK VT-ARGSBLK
           MOVE RETURN-CODE TO WS-RC.

      *> FILE (0), the record as FROM or INTO (1) and RIDFLD (5): the
      *> options WRITE and READ share.
       FILE-OPTIONS.
           PERFORM VC-BEGIN
           MOVE 0 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-FILE
           MOVE LENGTH OF WS-FILE TO VC-LEN
           PERFORM VC-ARG
           MOVE 1 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-REC
           MOVE LENGTH OF WS-REC TO VC-LEN
           PERFORM VC-ARG
           MOVE 5 TO VC-CODE
           SET VC-PTR TO ADDRESS OF WS-KEY
           MOVE LENGTH OF WS-KEY TO VC-LEN
           PERFORM VC-ARG.

       COPY VTCMD.
