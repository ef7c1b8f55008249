/* C layer over libcob's file records and calls (see fileio_adapter.h). */
#include "runtime/file_control/fileio_adapter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* An allocation failure leaves no way to build the file: report it on
 * standard output (no newline, as the operators' scripts expect) and end the
 * process. */
static void die(const char* message) {
  fputs(message, stdout);
  fflush(stdout);
  exit(1);
}

void gen_setattr(cob_field_attr* attr, int type, size_t size) {
  attr->digits = 0;
  attr->scale = 0;
  attr->flags = 0;
  switch (type) {
    case COB_TYPE_NUMERIC_DISPLAY:
    case COB_TYPE_ALPHANUMERIC:
    case COB_TYPE_ALPHANUMERIC_ALL:
      break;
    case COB_TYPE_NUMERIC_BINARY:
      attr->digits = size <= 2 ? 4 : (size <= 4 ? 9 : 18);
      break;
    case COB_TYPE_NUMERIC_PACKED:
      attr->digits = (unsigned short)(2 * size - 1 + (size < 2 ? 1 : 0));
      attr->flags = COB_FLAG_HAVE_SIGN;
      break;
    case COB_TYPE_NUMERIC_FLOAT:
      attr->digits = 15;
      attr->scale = 8;
      attr->flags = COB_FLAG_HAVE_SIGN | COB_FLAG_IS_FP;
      break;
    case COB_TYPE_NUMERIC_DOUBLE:
      attr->digits = 34;
      attr->scale = 17;
      attr->flags = COB_FLAG_HAVE_SIGN | COB_FLAG_IS_FP;
      break;
    default:
      break;
  }
}

cob_field* gen_cob_field(int type, size_t size, unsigned char* data) {
  cob_field_attr* attr = calloc(1, sizeof *attr);
  if (attr == NULL) die("Error: cob_field_attr has not been allocated for gen_cob_field.");
  attr->type = (unsigned short)type;
  attr->pic = NULL;
  gen_setattr(attr, type, size);
  cob_field* field = calloc(1, sizeof *field);
  if (field == NULL) die("Error: cob_field has not been allocated for gen_cob_field.");
  field->size = size;
  field->data = data;
  field->attr = attr;
  return field;
}

cob_field* gen_new_cob_field(int type, size_t size) {
  /* At least one byte, so that a zero-sized field still owns a buffer. */
  unsigned char* data = malloc(size > 0 ? size : 1);
  if (data == NULL) die("Error: data buffer has not been allocated for gen_new_cob_field.");
  memset(data, ' ', size);
  return gen_cob_field(type, size, data);
}

cob_field* gen_alnum_field(int size, unsigned char* data) {
  return gen_cob_field(VANTRELL_COB_ALNUM, size > 0 ? (size_t)size : 0, data);
}

cob_field* gen_new_alnum_field(int size) { return gen_new_cob_field(VANTRELL_COB_ALNUM, size > 0 ? (size_t)size : 0); }

void libcob_field_free(cob_field* field) {
  if (field == NULL) return;
  free((void*)field->attr);
  free(field->data);
  free(field);
}

void libcob_key_field_free(cob_field* field) {
  if (field == NULL) return;
  free((void*)field->attr);
  free(field);
}

cob_field* create_fstatus(void) {
  cob_field* status = gen_new_alnum_field(2);
  memcpy(status->data, "00", 2);
  return status;
}

/* The fields cob_file_prepare builds for a file (and the record it is
 * given), listed here as well as in the cob_file. After a failed open,
 * libcob's end-of-run cleanup leaves the file's own pointers to them unusable
 * (valgrind found the record, key and path fields of every file whose first
 * open failed lost at exit); held here, they stay owned until released. */
struct owned_fields {
  const cob_file* file;
  cob_field* record;
  cob_field* assign;
  cob_field** keys;
  size_t nkeys;
  struct owned_fields* next;
};
static struct owned_fields* owned_list = NULL;

static void own_fields(const cob_file* file, cob_field* record, cob_field* assign, const cob_file_key* keys,
                       size_t nkeys) {
  struct owned_fields* o = calloc(1, sizeof *o);
  cob_field** key_fields = calloc(nkeys, sizeof *key_fields);
  if (o == NULL || key_fields == NULL) die("Error: field list has not been allocated for cob_file_prepare.");
  for (size_t i = 0; i < nkeys; ++i) key_fields[i] = keys[i].field;
  o->file = file;
  o->record = record;
  o->assign = assign;
  o->keys = key_fields;
  o->nkeys = nkeys;
  o->next = owned_list;
  owned_list = o;
}

cob_file* cob_file_prepare(const char* path, int organization, int access, int open_mode, cob_field* record,
                           cob_field* status, int collating, int record_min, int record_max, unsigned key_offset,
                           int key_length, int alternate_count, const unsigned* alternate_offsets,
                           const int* alternate_lengths) {
  (void)collating; /* no per-key collating sequence in this libcob: byte order */
  if (alternate_count < 0) alternate_count = 0;
  const int nkeys = alternate_count + 1;
  cob_file* file = NULL;
  cob_file_key* keys = NULL;
  cob_file_malloc(&file, &keys, nkeys, 0);
  if (file == NULL) die("Error: cob_file has not been allocated for cob_file_prepare.");
  if (keys == NULL) die("Error: cob_file_key has not been allocated for cob_file_prepare.");

  keys[0].offset = key_offset;
  keys[0].tf_duplicates = 0;
  keys[0].field = gen_alnum_field(key_length, record->data + key_offset);
  for (int i = 0; i < alternate_count; ++i) {
    cob_file_key* k = &keys[i + 1];
    k->tf_duplicates = 1;
    k->tf_suppress = 0;
    k->char_suppress = 0;
    k->offset = alternate_offsets[i];
    k->field = gen_alnum_field(alternate_lengths[i], record->data + alternate_offsets[i]);
  }

  file->select_name = "VANTRELL-FILE";
  file->file_status = status->data;
  const size_t path_len = strlen(path);
  cob_field* assign = gen_new_alnum_field((int)path_len);
  memcpy(assign->data, path, path_len);
  file->assign = assign;
  file->record = record;
  file->variable_record = NULL;
  file->file = NULL;
  file->fd = -1;
  file->record_min = record_min > 0 ? (size_t)record_min : 0;
  file->record_max = record_max > 0 ? (size_t)record_max : 0;
  /* cobc's generated code sets these two; libcob 3.1.2's cob_file_malloc
   * does not. */
  file->keys = keys;
  file->nkeys = (size_t)nkeys;
  file->organization = (unsigned char)organization;
  file->access_mode = (unsigned char)access;
  file->open_mode = (unsigned char)open_mode;
  file->lock_mode = 0;
  file->flag_optional = 0;
  file->flag_line_adv = 0;
  file->flag_select_features = COB_SELECT_FILE_STATUS;
  own_fields(file, record, assign, keys, (size_t)nkeys);
  return file;
}

void cob_file_release(cob_file* file) {
  if (file == NULL) return;
  for (struct owned_fields** at = &owned_list; *at != NULL; at = &(*at)->next) {
    struct owned_fields* o = *at;
    if (o->file != file) continue;
    for (size_t i = 0; i < o->nkeys; ++i) libcob_key_field_free(o->keys[i]);
    libcob_field_free(o->assign);
    free(o->keys);
    *at = o->next;
    free(o);
    break;
  }
  cob_file_key* keys = file->keys;
  cob_file_free(&file, &keys);
}

void libcob_open(cob_file* file, int mode, cob_field* status) { cob_open(file, mode, 0, status); }

void libcob_read(cob_file* file, cob_field* key, cob_field* status) { cob_read(file, key, status, 1); }

void libcob_read_browse(cob_file* file, cob_field* status, int direction) { cob_read_next(file, status, direction); }

void libcob_write(cob_file* file, cob_field* record, cob_field* status) { cob_write(file, record, 0, status, 0); }

void libcob_rewrite(cob_file* file, cob_field* record, cob_field* status) { cob_rewrite(file, record, 0, status); }

void libcob_delete(cob_file* file, cob_field* status) { cob_delete(file, status); }

void print_area(const unsigned char* data, int length) {
  /* Buffered, then one flush: the same bytes reach standard output as with
   * a flush after every byte, at a fraction of the system calls. */
  if (length > 0) fwrite(data, 1, (size_t)length, stdout);
  fputs("<end>\n", stdout);
  fflush(stdout);
}

void print_record(const cob_file* file) { print_area(file->record->data, (int)file->record_max); }
