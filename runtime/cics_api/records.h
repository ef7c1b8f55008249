/* The two records that every translated EXEC CICS statement passes to a
 * command entry point: the execute interface block (EIB) and the argument
 * block. Their byte layouts are shared with the COBOL side and the
 * translator, so every offset below is binding. Usable from C and C++. */
#ifndef VANTRELL_CICS_RECORDS_H
#define VANTRELL_CICS_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A 16-bit signed integer held most significant byte first; byte-aligned so
 * that it can sit anywhere in the packed EIB. */
typedef struct BigEndI16 {
  uint8_t bytes[2];
} BigEndI16;

/* 93 bytes, packed. Binary fields are big-endian like COBOL COMP items. */
typedef struct __attribute__((packed)) vantrell_DFHEIBLK {
  uint8_t EIBTIME[4];  /* packed decimal 0HHMMSS+ */
  uint8_t EIBDATE[4];  /* packed decimal 0CYYDDD+ */
  uint8_t EIBTRNID[4];
  uint8_t EIBTASKN[4];
  uint8_t EIBTRMID[4];
  BigEndI16 DFHEIGDI;
  BigEndI16 EIBCPOSN;
  BigEndI16 EIBCALEN;
  uint8_t EIBAID;
  uint8_t EIBFN[2];
  uint8_t EIBRCODE[6];
  uint8_t EIBDS[8];
  uint8_t EIBREQID[8];
  uint8_t EIBRSRCE[8];
  uint8_t EIBSYNC;
  uint8_t EIBFREE;
  uint8_t EIBRECV;
  uint8_t EIBFIL01;
  uint8_t EIBATT;
  uint8_t EIBEOC;
  uint8_t EIBFMH;
  uint8_t EIBCOMPL;
  uint8_t EIBSIG;
  uint8_t EIBCONF;
  uint8_t EIBERR;
  uint8_t EIBERRCD[4];
  uint8_t EIBSYNRB;
  uint8_t EIBNODAT;
  uint8_t EIBRESP[4];  /* signed 32-bit, big-endian */
  uint8_t EIBRESP2[4]; /* signed 32-bit, big-endian */
  uint8_t EIBRLDBK;
  uint8_t EIBCHECK[8];
} vantrell_DFHEIBLK;

/* 712 bytes, C layout of a 64-bit host, numbers in host byte order. */
typedef struct vantrell_ARGSBLK {
  int32_t cmd;
  int32_t nflags;
  int32_t nargs;
  int32_t jump;
  int32_t ret;
  char check1[8];
  char string1[16];
  char string2[16];
  char string3[16];
  char string4[16];
  char string5[16];
  char string6[16];
  char string7[16];
  char string8[16];
  int16_t flagcodes[32];
  int16_t argcodes[32];
  uint32_t filler;
  void* argsptrs[32];
  int32_t arglens[32];
  int32_t num1;
  int32_t num2;
  int32_t num3;
  int32_t num4;
  int32_t num5;
  int32_t num6;
  int32_t num7;
  int32_t num8;
  char check2[8];
} vantrell_ARGSBLK;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define VANTRELL_STATIC_ASSERT static_assert
#else
#define VANTRELL_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
VANTRELL_STATIC_ASSERT(sizeof(BigEndI16) == 2, "BigEndI16");
VANTRELL_STATIC_ASSERT(sizeof(vantrell_DFHEIBLK) == 93, "EIB size");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBTRNID) == 8, "EIBTRNID");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBTASKN) == 12, "EIBTASKN");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBTRMID) == 16, "EIBTRMID");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, DFHEIGDI) == 20, "DFHEIGDI");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBCPOSN) == 22, "EIBCPOSN");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBCALEN) == 24, "EIBCALEN");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBAID) == 26, "EIBAID");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBFN) == 27, "EIBFN");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBRCODE) == 29, "EIBRCODE");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBDS) == 35, "EIBDS");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBREQID) == 43, "EIBREQID");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBRSRCE) == 51, "EIBRSRCE");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBSYNC) == 59, "EIBSYNC");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBERR) == 69, "EIBERR");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBERRCD) == 70, "EIBERRCD");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBSYNRB) == 74, "EIBSYNRB");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBNODAT) == 75, "EIBNODAT");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBRESP) == 76, "EIBRESP");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBRESP2) == 80, "EIBRESP2");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBRLDBK) == 84, "EIBRLDBK");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_DFHEIBLK, EIBCHECK) == 85, "EIBCHECK");
VANTRELL_STATIC_ASSERT(sizeof(vantrell_ARGSBLK) == 712, "ARGSBLK size");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, jump) == 12, "jump");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, ret) == 16, "ret");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, check1) == 20, "check1");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, string1) == 28, "string1");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, string8) == 28 + 16 * 7, "string8");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, flagcodes) == 156, "flagcodes");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, argcodes) == 220, "argcodes");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, filler) == 284, "filler");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, argsptrs) == 288, "argsptrs");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, arglens) == 544, "arglens");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, num1) == 672, "num1");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, num8) == 700, "num8");
VANTRELL_STATIC_ASSERT(offsetof(vantrell_ARGSBLK, check2) == 704, "check2");
#undef VANTRELL_STATIC_ASSERT

#endif
