// The signal records that task_struct and signal_struct embed: signal
// sets, pending queues, handler actions, the in-kernel information record
// and the restart block of an interrupted system call.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>
#include <uapi/orvek/siginfo.h>

#ifndef __user
#define __user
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

// The kernel's signal information record: the first 48 bytes of the
// 64-bit user record.
typedef struct kernel_siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	__SIGINFO_FIELDS(void __user *, long, sigval_t);
} kernel_siginfo_t;
static_assert(sizeof(kernel_siginfo_t) == 48);
static_assert(__builtin_offsetof(kernel_siginfo_t, _kill) == 16);

#define si_pid _kill._pid
#define si_uid _kill._uid
#define si_tid _timer._tid
#define si_overrun _timer._overrun
#define si_sys_private _timer._sys_private
#define si_status _sigchld._status
#define si_utime _sigchld._utime
#define si_stime _sigchld._stime
#define si_value _rt._sigval
#define si_int _rt._sigval.sival_int
#define si_ptr _rt._sigval.sival_ptr
#define si_addr _sigfault._addr
#define si_trapno _sigfault._trapno
#define si_addr_lsb _sigfault._addr_lsb
#define si_lower _sigfault._addr_bnd._lower
#define si_upper _sigfault._addr_bnd._upper
#define si_pkey _sigfault._addr_pkey._pkey
#define si_perf_data _sigfault._perf._data
#define si_perf_type _sigfault._perf._type
#define si_perf_flags _sigfault._perf._flags
#define si_band _sigpoll._band
#define si_fd _sigpoll._fd
#define si_call_addr _sigsys._call_addr
#define si_syscall _sigsys._syscall
#define si_arch _sigsys._arch

struct ucounts;

// One queued signal with its information.
struct sigqueue {
	struct list_head list;
	int flags;			// SIGQUEUE_PREALLOC
	kernel_siginfo_t info;
	struct ucounts *ucounts;	// charged for RLIMIT_SIGPENDING
};
#define SIGQUEUE_PREALLOC 1

// What the delivery loop hands to the frame builder.
struct ksignal {
	struct k_sigaction ka;
	kernel_siginfo_t info;
	int sig;
};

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
