/* libcorvell: journal recovery for GnuCOBOL indexed files.
 *
 * A journal (format in README.md) is opened with islogopen, which reads it
 * whole and checks every record; isrecover replays it onto the indexed files
 * it names; islogclose releases it. After a failing call, vb_rtd_data.iserrno
 * holds the reason: an errno value, or one of the CORVELL_E* numbers below.
 */
#ifndef CORVELL_H
#define CORVELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Numbers above 1000 so that they never clash with errno values. */
enum {
    CORVELL_ENOTJOURNAL = 1001, /* no journal header (wrong magic, or too short) */
    CORVELL_EVERSION = 1002,    /* journal written in a format version we do not read */
    CORVELL_ECORRUPT = 1003,    /* truncated or corrupted journal, or inconsistent record */
    CORVELL_EFILEOPEN = 1004,   /* an indexed file of the journal could not be opened */
    CORVELL_EREPLAY = 1005,     /* a write, rewrite, delete or close was refused by the file */
    CORVELL_ESEQUENCE = 1006,   /* call out of order (no journal open, or one already open) */
    CORVELL_EINTERNAL = 1007    /* out of memory or another internal failure */
};

/* Run-time data of the library; iserrno must stay the first member. */
struct vb_rtd {
    int iserrno;
};

extern struct vb_rtd vb_rtd_data;

/* Opens and checks the journal at path. 0 on success, -1 on failure. */
int islogopen(const char *path);

/* Replays the open journal. 0 on success, -1 on failure. */
int isrecover(void);

/* Releases the open journal; leaves vb_rtd_data.iserrno untouched so that the
 * reason of an earlier failure can still be read. Returns 0. */
int islogclose(void);

#ifdef __cplusplus
}
#endif

#endif
