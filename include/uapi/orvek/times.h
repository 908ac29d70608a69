// The process-times record of times(2): clock ticks at 100 per second.
#pragma once

#define USER_HZ 100

struct tms {
	long tms_utime;
	long tms_stime;
	long tms_cutime;
	long tms_cstime;
};

#ifdef __cplusplus
static_assert(sizeof(struct tms) == 32, "struct tms size");
static_assert(__builtin_offsetof(struct tms, tms_cstime) == 24, "tms_cstime offset");
#endif
