// logrecover: replays an ISAM transaction log through libcorvell and says on
// standard output whether the recovery succeeded. All knowledge of the log
// lives in the library; this is only the driver around its three calls.

#include <cstdio>

#include "corvell/corvell.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("Usage: %s <LOGFILE>\n", argc > 0 && argv[0] ? argv[0] : "logrecover");
        return 1;
    }
    if (islogopen(argv[1]) < 0) {
        std::printf("Error opening log: %d\n", vb_rtd_data.iserrno);
        return 1;
    }
    std::printf("Recovering... Please wait\n");
    // Flushed now so that the line is out even if the replay never returns.
    std::fflush(stdout);
    const int result = isrecover();
    islogclose();
    if (result != 0) {
        std::printf("Recovery failed with error %d\n", vb_rtd_data.iserrno);
        return 1;
    }
    std::printf("Recovery SUCCESSFUL!\n");
    return 0;
}
