      *> Runs a C function of the calling program while a COBOL module
      *> is active (libcob's indexed open needs one): the benchmark of
      *> the file commands runs entirely inside this call.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. BHOOK.
       PROCEDURE DIVISION.
           CALL "vantrell_bench_files_body"
           MOVE 0 TO RETURN-CODE
           GOBACK.
