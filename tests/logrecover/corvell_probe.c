/* Stands in for libcorvell (preloaded) to watch the driver's calls: it
 * appends each call's name to the file named by CORVELL_PROBE_LOG and sets
 * an error number of its own in each, so the number the driver prints tells
 * after which call it was read. CORVELL_PROBE_OPEN and CORVELL_PROBE_RECOVER
 * give the results of islogopen and isrecover (0 when unset). */
#include <stdio.h>
#include <stdlib.h>

#include "corvell/corvell.h"

struct vb_rtd vb_rtd_data;

static void note(const char *call) {
    const char *path = getenv("CORVELL_PROBE_LOG");
    if (path == NULL) return;
    FILE *f = fopen(path, "a");
    if (f == NULL) return;
    fprintf(f, "%s\n", call);
    fclose(f);
}

static int result_of(const char *name) {
    const char *v = getenv(name);
    return v ? atoi(v) : 0;
}

int islogopen(const char *path) {
    (void)path;
    note("islogopen");
    vb_rtd_data.iserrno = 101;
    return result_of("CORVELL_PROBE_OPEN");
}

int isrecover(void) {
    note("isrecover");
    vb_rtd_data.iserrno = 102;
    return result_of("CORVELL_PROBE_RECOVER");
}

int islogclose(void) {
    note("islogclose");
    vb_rtd_data.iserrno = 103;
    return 0;
}
