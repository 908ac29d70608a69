// The event that tells how a POSIX timer notifies its expiries.
#pragma once

#include <orvek/types.h>
#include <uapi/orvek/siginfo.h>

// Notification kinds of a timer's event.
#define SIGEV_SIGNAL 0
#define SIGEV_NONE 1
#define SIGEV_THREAD 2
#define SIGEV_THREAD_ID 4

// The timer creation event: 64 bytes, the union padded out.
struct sigevent {
	sigval_t sigev_value;
	int sigev_signo;
	int sigev_notify;
	union {
		int _pad[12];
		int _tid;
	} _sigev_un;
};
#define sigev_notify_thread_id _sigev_un._tid
static_assert(sizeof(struct sigevent) == 64);
static_assert(__builtin_offsetof(struct sigevent, sigev_signo) == 8);
static_assert(__builtin_offsetof(struct sigevent, sigev_notify) == 12);
static_assert(__builtin_offsetof(struct sigevent, _sigev_un) == 16);

// The 32-bit creation event.
struct compat_sigevent {
	s32 sigev_value;
	int sigev_signo;
	int sigev_notify;
	union {
		int _pad[13];
		int _tid;
	} _sigev_un;
};
static_assert(sizeof(struct compat_sigevent) == 64);
static_assert(__builtin_offsetof(struct compat_sigevent, _sigev_un) == 12);
