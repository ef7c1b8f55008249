/* A small C layer over libcob's file records and calls.
 *
 * libcob's indexed-file API expects the records that cobc generates for a
 * SELECT/FD pair. This adapter builds them by hand for a data file that the
 * file control table describes, and forwards each file operation to libcob.
 * Every outcome of an operation is read back from the file-status field.
 *
 * libcob's indexed open needs a COBOL module on its call stack: every call of
 * libcob_open must come from code that a COBOL program called (a command
 * entry point). */
#ifndef VANTRELL_RUNTIME_FILEIO_ADAPTER_H
#define VANTRELL_RUNTIME_FILEIO_ADAPTER_H

#include <stddef.h>

#include <libcob.h>

#ifdef __cplusplus
extern "C" {
#endif

/* libcob's type codes used by the adapter. */
enum { VANTRELL_COB_ALNUM = 33 };

void gen_setattr(cob_field_attr* attr, int type, size_t size);
/* A field descriptor with its own attribute over the caller's data. */
cob_field* gen_cob_field(int type, size_t size, unsigned char* data);
/* A field descriptor over a new buffer of `size` spaces. */
cob_field* gen_new_cob_field(int type, size_t size);
cob_field* gen_alnum_field(int size, unsigned char* data);
cob_field* gen_new_alnum_field(int size);
/* Frees the attribute, the data and the descriptor of a field. */
void libcob_field_free(cob_field* field);
/* Frees a key descriptor and its attribute, not its data (which lies in the
 * record area). */
void libcob_key_field_free(cob_field* field);

/* Builds an indexed file record. Keys: the primary key at key_offset, then
 * alternate_count alternate keys WITH DUPLICATES; each key field points into
 * the record area. The path is copied. `collating` is accepted for the
 * callers' sake: libcob 3.1.2's keys carry no collating sequence, and the
 * runtime always passes 0 (plain byte order). */
cob_file* cob_file_prepare(const char* path, int organization, int access, int open_mode, cob_field* record,
                           cob_field* status, int collating, int record_min, int record_max, unsigned key_offset,
                           int key_length, int alternate_count, const unsigned* alternate_offsets,
                           const int* alternate_lengths);
/* Releases everything cob_file_prepare built except the record area and the
 * status field (the caller's). The file is not closed. */
void cob_file_release(cob_file* file);

/* A 2-byte file-status field holding "00". */
cob_field* create_fstatus(void);

void libcob_open(cob_file* file, int mode, cob_field* status);
void libcob_read(cob_file* file, cob_field* key, cob_field* status);
/* direction 1: next record; 2: previous record. */
void libcob_read_browse(cob_file* file, cob_field* status, int direction);
void libcob_write(cob_file* file, cob_field* record, cob_field* status);
void libcob_rewrite(cob_file* file, cob_field* record, cob_field* status);
void libcob_delete(cob_file* file, cob_field* status);

/* The record dump on standard output: the bytes as they are, then the line
 * "<end>". */
void print_area(const unsigned char* data, int length);
/* Dumps the whole record area: the maximum record length. */
void print_record(const cob_file* file);

#ifdef __cplusplus
}
#endif

#endif
