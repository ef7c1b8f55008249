// A COBOL program of about `lines` lines in free format, a fifth of them in
// EXEC CICS statements of the common commands (files, queues, program
// control, terminal, HANDLE CONDITION, RESP), that cobc compiles once
// translated: the input of the translation benchmark.
#pragma once

#include <string>

namespace vantrell::bench {

inline std::string big_program(int lines) {
  std::string s =
      "IDENTIFICATION DIVISION.\n"
      "PROGRAM-ID. BIGPROG.\n"
      "DATA DIVISION.\n"
      "WORKING-STORAGE SECTION.\n"
      "01 WS-RESP PIC S9(8) COMP.\n"
      "01 WS-RESP2 PIC S9(8) COMP.\n"
      "01 WS-KEY PIC X(8).\n"
      "01 WS-REC PIC X(80).\n"
      "01 WS-LEN PIC S9(4) COMP VALUE 80.\n"
      "01 WS-ITEM PIC S9(4) COMP.\n"
      "01 WS-TEXT PIC X(60).\n"
      "01 WS-CA PIC X(100).\n"
      "01 WS-COUNT PIC 9(7) VALUE 0.\n";
  // Thirteen lines are written above, so the next line is number 14. After the 200 fields,
  // PROCEDURE DIVISION and the two MAIN-PARA lines, `n` is 217 when the paragraphs begin.
  int n = 14;
  for (int i = 0; i < 200; ++i, ++n) s += "01 WS-F" + std::to_string(i) + " PIC X(20).\n";
  s += "PROCEDURE DIVISION.\n";
  ++n;
  s += "MAIN-PARA.\n    EXEC CICS HANDLE CONDITION NOTFND(P-NOTFND) ERROR(P-ERROR) END-EXEC.\n";
  n += 2;
  int p = 0;
  // Each pass adds exactly 8 lines, and 4 closing lines follow the loop. For lines = 1000 the loop
  // stops at n = 993 after 97 paragraphs, giving 996 lines in all.
  while (n < lines - 8) {
    const std::string k = std::to_string(p);
    s += "P-" + k + ".\n";
    // Pads the paragraph number to an 8-character key to fit PIC X(8): p = 12 gives 'K0000012'.
    // The min keeps the pad count from going negative once the number has more than 7 digits.
    s += "    MOVE 'K" + std::string(7 - std::min<size_t>(7, k.size()), '0') + k + "' TO WS-KEY\n";
    s += "    ADD 1 TO WS-COUNT\n";
    // The six shapes take turns, so READ, WRITEQ, LINK, EVALUATE, SEND TEXT and READQ recur in
    // that order. Every case writes three lines, which the count of 8 relies on.
    switch (p % 6) {
      case 0:
        s += "    EXEC CICS READ FILE('CUST') INTO(WS-REC) RIDFLD(WS-KEY)\n"
             "         LENGTH(WS-LEN) RESP(WS-RESP) RESP2(WS-RESP2)\n"
             "    END-EXEC\n";
        break;
      case 1:
        s += "    EXEC CICS WRITEQ TS QUEUE('BIGQUEUE') FROM(WS-REC)\n"
             "         ITEM(WS-ITEM) NOHANDLE\n"
             "    END-EXEC\n";
        break;
      case 2:
        s += "    IF WS-COUNT > 5\n"
             "       EXEC CICS LINK PROGRAM('SUBPROG') COMMAREA(WS-CA)\n"
             "            LENGTH(LENGTH OF WS-CA) END-EXEC\n";
        break;
      case 3:
        s += "    EVALUATE WS-RESP\n"
             "      WHEN DFHRESP(NORMAL) MOVE SPACES TO WS-F" + std::to_string(p % 200) + "\n"
             "      WHEN DFHRESP(NOTFND) MOVE 'NF' TO WS-TEXT\n";
        break;
      case 4:
        s += "    EXEC CICS SEND TEXT FROM(WS-TEXT) ERASE FREEKB\n"
             "    END-EXEC\n"
             "    CONTINUE\n";
        break;
      default:
        s += "    EXEC CICS READQ TS QUEUE('BIGQUEUE') INTO(WS-REC) ITEM(1)\n"
             "         RESP(WS-RESP) END-EXEC\n"
             "    MOVE WS-REC TO WS-F" + std::to_string(p % 200) + "\n";
        break;
    }
    // Closes what cases 2 and 3 opened and writes CONTINUE otherwise, so every paragraph has the
    // same length.
    if (p % 6 == 2) s += "    END-IF\n";
    else if (p % 6 == 3) s += "    END-EVALUATE\n";
    else s += "    CONTINUE\n";
    s += "    MOVE WS-KEY TO WS-TEXT.\n";
    n += 8;
    ++p;
  }
  s += "P-NOTFND.\n    MOVE 'NOT FOUND' TO WS-TEXT.\n";
  s += "P-ERROR.\n    EXEC CICS RETURN END-EXEC.\n";
  return s;
}

}  // namespace vantrell::bench
