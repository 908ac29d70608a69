// Clock identifiers and the time structures of the time system calls.
#pragma once

#include <orvek/types.h>

typedef int __kernel_clockid_t;
typedef long __kernel_old_time_t;
typedef int __kernel_timer_t;

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1
#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID 3
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_REALTIME_COARSE 5
#define CLOCK_MONOTONIC_COARSE 6
#define CLOCK_BOOTTIME 7
#define CLOCK_REALTIME_ALARM 8
#define CLOCK_BOOTTIME_ALARM 9
#define CLOCK_SGI_CYCLE 10
#define CLOCK_TAI 11
#define MAX_CLOCKS 16

// timer_settime and clock_nanosleep flags. (The C library of a host
// test may have defined these names already, with the same values.)
#ifndef TIMER_ABSTIME
#define TIMER_ABSTIME 0x01
#endif

#ifndef ITIMER_REAL
#define ITIMER_REAL 0
#define ITIMER_VIRTUAL 1
#define ITIMER_PROF 2
#endif

struct __kernel_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};
static_assert(sizeof(struct __kernel_timespec) == 16);
static_assert(__builtin_offsetof(struct __kernel_timespec, tv_nsec) == 8);

struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct old_timespec32) == 8);
static_assert(__builtin_offsetof(struct old_timespec32, tv_nsec) == 4);

struct __kernel_itimerspec {
	struct __kernel_timespec it_interval;
	struct __kernel_timespec it_value;
};
static_assert(sizeof(struct __kernel_itimerspec) == 32);
static_assert(__builtin_offsetof(struct __kernel_itimerspec, it_value) == 16);

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};
static_assert(sizeof(struct old_itimerspec32) == 16);
static_assert(__builtin_offsetof(struct old_itimerspec32, it_value) == 8);

struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};
static_assert(sizeof(struct __kernel_old_timeval) == 16);
static_assert(__builtin_offsetof(struct __kernel_old_timeval, tv_usec) == 8);

struct old_timeval32 {
	s32 tv_sec;
	s32 tv_usec;
};
static_assert(sizeof(struct old_timeval32) == 8);
static_assert(__builtin_offsetof(struct old_timeval32, tv_usec) == 4);

struct __kernel_old_itimerval {
	struct __kernel_old_timeval it_interval;
	struct __kernel_old_timeval it_value;
};
static_assert(sizeof(struct __kernel_old_itimerval) == 32);
static_assert(__builtin_offsetof(struct __kernel_old_itimerval, it_value) == 16);

struct old_itimerval32 {
	struct old_timeval32 it_interval;
	struct old_timeval32 it_value;
};
static_assert(sizeof(struct old_itimerval32) == 16);
static_assert(__builtin_offsetof(struct old_itimerval32, it_value) == 8);

// The 32-bit adjtimex record: the 64-bit one's fields narrowed.
struct old_timex32 {
	u32 modes;
	s32 offset;
	s32 freq;
	s32 maxerror;
	s32 esterror;
	s32 status;
	s32 constant;
	s32 precision;
	s32 tolerance;
	struct old_timeval32 time;
	s32 tick;
	s32 ppsfreq;
	s32 jitter;
	s32 shift;
	s32 stabil;
	s32 jitcnt;
	s32 calcnt;
	s32 errcnt;
	s32 stbcnt;
	s32 tai;
	s32 reserved[11];
};
static_assert(sizeof(struct old_timex32) == 128);
static_assert(__builtin_offsetof(struct old_timex32, time) == 36);
static_assert(__builtin_offsetof(struct old_timex32, tick) == 44);
static_assert(__builtin_offsetof(struct old_timex32, tai) == 80);
