// Resource limits, priorities and usage as the system calls exchange them.
#pragma once

// Selectors of getrusage; the wait calls also use RUSAGE_BOTH.
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH (-2)
#define RUSAGE_THREAD 1

struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};

struct rusage {
	struct __kernel_old_timeval ru_utime;
	struct __kernel_old_timeval ru_stime;
	long ru_maxrss;	 // KiB
	long ru_ixrss;
	long ru_idrss;
	long ru_isrss;
	long ru_minflt;
	long ru_majflt;
	long ru_nswap;
	long ru_inblock;  // 512-byte blocks
	long ru_oublock;
	long ru_msgsnd;
	long ru_msgrcv;
	long ru_nsignals;
	long ru_nvcsw;
	long ru_nivcsw;
};

#define RLIM_INFINITY (~0UL)
#define RLIM64_INFINITY (~0ULL)

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

// The same layout for every ABI.
struct rlimit64 {
	unsigned long long rlim_cur;
	unsigned long long rlim_max;
};

#define RLIMIT_CPU 0
#define RLIMIT_FSIZE 1
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_CORE 4
#define RLIMIT_RSS 5
#define RLIMIT_NPROC 6
#define RLIMIT_NOFILE 7
#define RLIMIT_MEMLOCK 8
#define RLIMIT_AS 9
#define RLIMIT_LOCKS 10
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE 12
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIM_NLIMITS 16

// Selectors of getpriority and setpriority.
#define PRIO_MIN (-20)
#define PRIO_MAX 20
#define PRIO_PROCESS 0
#define PRIO_PGRP 1
#define PRIO_USER 2

#ifdef __cplusplus
static_assert(sizeof(struct rusage) == 144, "struct rusage size");
static_assert(__builtin_offsetof(struct rusage, ru_stime) == 16, "ru_stime offset");
static_assert(__builtin_offsetof(struct rusage, ru_maxrss) == 32, "ru_maxrss offset");
static_assert(__builtin_offsetof(struct rusage, ru_inblock) == 88, "ru_inblock offset");
static_assert(__builtin_offsetof(struct rusage, ru_nivcsw) == 136, "ru_nivcsw offset");
static_assert(sizeof(struct rlimit) == 16, "struct rlimit size");
static_assert(sizeof(struct rlimit64) == 16, "struct rlimit64 size");
static_assert(__builtin_offsetof(struct rlimit64, rlim_max) == 8, "rlim_max offset");
#endif
