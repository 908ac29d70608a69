// The adjtimex record and its mode and status bits.
#pragma once

#include <orvek/types.h>

struct __kernel_timex_timeval {
	s64 tv_sec;
	s64 tv_usec;
};

struct __kernel_timex {
	u32 modes;
	s64 offset;
	s64 freq;
	s64 maxerror;
	s64 esterror;
	int status;
	s64 constant;
	s64 precision;
	s64 tolerance;
	struct __kernel_timex_timeval time;
	s64 tick;
	s64 ppsfreq;
	s64 jitter;
	int shift;
	s64 stabil;
	s64 jitcnt;
	s64 calcnt;
	s64 errcnt;
	s64 stbcnt;
	int tai;
	int reserved[11];
};

static_assert(sizeof(struct __kernel_timex) == 208);
static_assert(__builtin_offsetof(struct __kernel_timex, offset) == 8);
static_assert(__builtin_offsetof(struct __kernel_timex, status) == 40);
static_assert(__builtin_offsetof(struct __kernel_timex, constant) == 48);
static_assert(__builtin_offsetof(struct __kernel_timex, time) == 72);
static_assert(__builtin_offsetof(struct __kernel_timex, tick) == 88);
static_assert(__builtin_offsetof(struct __kernel_timex, shift) == 112);
static_assert(__builtin_offsetof(struct __kernel_timex, stabil) == 120);
static_assert(__builtin_offsetof(struct __kernel_timex, tai) == 160);

#define TXM_OFFSET 0x0001
#define TXM_FREQUENCY 0x0002
#define TXM_MAXERROR 0x0004
#define TXM_ESTERROR 0x0008
#define TXM_STATUS 0x0010
#define TXM_TIMECONST 0x0020
#define TXM_TAI 0x0080
#define TXM_SETOFFSET 0x0100
#define TXM_MICRO 0x1000
#define TXM_NANO 0x2000
#define TXM_TICK 0x4000
#define TXM_ADJTIME 0x8000
#define TXM_SINGLESHOT 0x8001
#define TXM_SINGLESHOT_READONLY 0xa001

#define STA_PLL 0x0001
#define STA_PPSFREQ 0x0002
#define STA_PPSTIME 0x0004
#define STA_FLL 0x0008
#define STA_INS 0x0010
#define STA_DEL 0x0020
#define STA_UNSYNC 0x0040
#define STA_FREQHOLD 0x0080
#define STA_PPSSIGNAL 0x0100
#define STA_PPSJITTER 0x0200
#define STA_PPSWANDER 0x0400
#define STA_PPSERROR 0x0800
#define STA_CLOCKERR 0x1000
#define STA_NANO 0x2000
#define STA_MODE 0x4000
#define STA_CLK 0x8000
#define STA_RONLY 0xff00

#define TIME_OK 0
#define TIME_INS 1
#define TIME_DEL 2
#define TIME_OOP 3
#define TIME_WAIT 4
#define TIME_ERROR 5
