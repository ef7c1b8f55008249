      *> Working storage of VTCMD.cpy: the operands of the command
      *> being built. Areas are given by address and length; an area
      *> left at NULL is an option not given.
       01 VC-CODE             PIC S9(4) COMP-5 VALUE 0.
       01 VC-PTR              USAGE POINTER.
       01 VC-LEN              PIC S9(9) COMP-5 VALUE 0.
      *> PROGRAM of LINK and XCTL, RESOURCE of ENQ and DEQ.
       01 VC-NAME-PTR         USAGE POINTER.
       01 VC-NAME-LEN         PIC S9(9) COMP-5 VALUE 0.
      *> COMMAREA of LINK and XCTL (NULL: none).
       01 VC-CA-PTR           USAGE POINTER VALUE NULL.
       01 VC-CA-LEN           PIC S9(9) COMP-5 VALUE 0.
      *> LENGTH, given when VC-HAS-LENGTH is "Y".
       01 VC-HAS-LENGTH       PIC X VALUE "N".
       01 VC-LENGTH           PIC S9(9) COMP-5 VALUE 0.
      *> LABEL of HANDLE ABEND.
       01 VC-LABEL            PIC S9(9) COMP-5 VALUE 0.
      *> The file VC-WAIT-FOR-FILE waits for, and its bookkeeping.
       01 VC-WAIT-FILE        PIC X(256) VALUE SPACES.
       01 VC-WAIT-INFO        PIC X(16).
       01 VC-WAIT-NAP         PIC 9(18) COMP-5 VALUE 50000000.
       01 VC-WAIT-TRIES       PIC 9(5) VALUE 0.
