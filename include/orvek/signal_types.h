// The signal records that task_struct and signal_struct embed: signal
// sets, pending queues, handler actions, the in-kernel information record
// and the restart block of an interrupted system call.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

#ifdef ORVEK_HOST_TEST
// Host tests link the C library, whose signal set has the same name.
#include <bits/types/sigset_t.h>
#define sigset_t k_sigset_t
// The C library's <signal.h>, when a test included it first, has these as
// macros of its own records.
#undef _NSIG
#undef sa_handler
#endif

#define _NSIG 64
#define _NSIG_BPW 64
#define _NSIG_WORDS 1

// Signal n is bit n - 1.
typedef struct {
	unsigned long sig[_NSIG_WORDS];
} sigset_t;

// One queue of pending signals: entries oldest first, and the set of
// signals pending in it (a signal may be pending without an entry).
// Both under the owner's sighand->siglock.
struct sigpending {
	struct list_head list;
	sigset_t signal;
};

// An action as the kernel keeps it (index sig - 1 of sighand->action).
struct k_sigaction {
	void __user *sa_handler;
	unsigned long sa_flags;
	void __user *sa_restorer;
	sigset_t sa_mask;
};
static_assert(sizeof(struct k_sigaction) == 32);

// How an interrupted system call is resumed by restart_syscall. The
// owner of each variant fills it before returning -ERESTART_RESTARTBLOCK.
struct restart_block {
	unsigned long arch_data;  // the thread status (32-bit call) at the interruption
	long (*fn)(struct restart_block *);
	union {
		struct {
			u32 __user *uaddr;
			u32 val;
			u32 flags;
			u32 bitset;
			u64 time;
			u32 __user *uaddr2;
		} futex;
		struct {
			int clockid;
			int type;
			void __user *rmtp;
			u64 expires;
		} nanosleep;
		struct {
			void __user *ufds;
			int nfds;
			int has_timeout;
			unsigned long tv_sec;
			unsigned long tv_nsec;
		} poll;
	};
};

#include <orvek/errno.h>

struct kernel_siginfo;
