// Clone flags and the argument record of clone3(2).
#pragma once

#include <stdint.h>

#define CSIGNAL 0x000000ff
#define CLONE_NEWTIME 0x00000080
#define CLONE_VM 0x00000100
#define CLONE_FS 0x00000200
#define CLONE_FILES 0x00000400
#define CLONE_SIGHAND 0x00000800
#define CLONE_PIDFD 0x00001000
#define CLONE_PTRACE 0x00002000
#define CLONE_VFORK 0x00004000
#define CLONE_PARENT 0x00008000
#define CLONE_THREAD 0x00010000
#define CLONE_NEWNS 0x00020000
#define CLONE_SYSVSEM 0x00040000
#define CLONE_SETTLS 0x00080000
#define CLONE_PARENT_SETTID 0x00100000
#define CLONE_CHILD_CLEARTID 0x00200000
#define CLONE_DETACHED 0x00400000
#define CLONE_UNTRACED 0x00800000
#define CLONE_CHILD_SETTID 0x01000000
#define CLONE_NEWCGROUP 0x02000000
#define CLONE_NEWUTS 0x04000000
#define CLONE_NEWIPC 0x08000000
#define CLONE_NEWUSER 0x10000000
#define CLONE_NEWPID 0x20000000
#define CLONE_NEWNET 0x40000000
#define CLONE_IO 0x80000000
#define CLONE_CLEAR_SIGHAND 0x100000000ULL
#define CLONE_INTO_CGROUP 0x200000000ULL

// All fields are 64-bit; a caller passes the size it knows (a version
// size below) and the kernel zero-extends a smaller one.
struct clone_args {
	uint64_t flags;
	uint64_t pidfd;
	uint64_t child_tid;
	uint64_t parent_tid;
	uint64_t exit_signal;
	uint64_t stack;
	uint64_t stack_size;
	uint64_t tls;
	uint64_t set_tid;
	uint64_t set_tid_size;
	uint64_t cgroup;
};

#define CLONE_ARGS_SIZE_VER0 64
#define CLONE_ARGS_SIZE_VER1 80
#define CLONE_ARGS_SIZE_VER2 88

static_assert(sizeof(struct clone_args) == CLONE_ARGS_SIZE_VER2, "clone_args size");
static_assert(__builtin_offsetof(struct clone_args, pidfd) == 8, "pidfd offset");
static_assert(__builtin_offsetof(struct clone_args, exit_signal) == 32, "exit_signal offset");
static_assert(__builtin_offsetof(struct clone_args, tls) == 56, "tls offset");
static_assert(__builtin_offsetof(struct clone_args, set_tid) == 64, "set_tid offset");
static_assert(__builtin_offsetof(struct clone_args, set_tid_size) == 72, "set_tid_size offset");
static_assert(__builtin_offsetof(struct clone_args, cgroup) == 80, "cgroup offset");

// Wait options and waitid selectors.
#define WNOHANG 0x00000001
#define WUNTRACED 0x00000002
#define WSTOPPED WUNTRACED
#define WEXITED 0x00000004
#define WCONTINUED 0x00000008
#define WNOWAIT 0x01000000
#define __WNOTHREAD 0x20000000
#define __WALL 0x40000000
#define __WCLONE 0x80000000

#define P_ALL 0
#define P_PID 1
#define P_PGID 2
#define P_PIDFD 3

// Scheduling policies; SCHED_RESET_ON_FORK may be ORed into the policy of
// sched_setscheduler(2).
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_DEADLINE 6
#define SCHED_RESET_ON_FORK 0x40000000

// sched_attr.sched_flags
#define SCHED_FLAG_RESET_ON_FORK 0x01
#define SCHED_FLAG_RECLAIM 0x02
#define SCHED_FLAG_DL_OVERRUN 0x04
#define SCHED_FLAG_KEEP_POLICY 0x08
#define SCHED_FLAG_KEEP_PARAMS 0x10
#define SCHED_FLAG_UTIL_CLAMP_MIN 0x20
#define SCHED_FLAG_UTIL_CLAMP_MAX 0x40
#define SCHED_FLAG_KEEP_ALL (SCHED_FLAG_KEEP_POLICY | SCHED_FLAG_KEEP_PARAMS)
#define SCHED_FLAG_UTIL_CLAMP (SCHED_FLAG_UTIL_CLAMP_MIN | SCHED_FLAG_UTIL_CLAMP_MAX)
#define SCHED_FLAG_ALL 0x7f

// The extensible parameter record of sched_setattr(2) and sched_getattr(2):
// a caller passes the size it knows; a size of 0 means the first version.
struct sched_attr {
	uint32_t size;
	uint32_t sched_policy;
	uint64_t sched_flags;
	int32_t sched_nice;
	uint32_t sched_priority;
	uint64_t sched_runtime;
	uint64_t sched_deadline;
	uint64_t sched_period;
	uint32_t sched_util_min;
	uint32_t sched_util_max;
};

#define SCHED_ATTR_SIZE_VER0 48
#define SCHED_ATTR_SIZE_VER1 56

static_assert(sizeof(struct sched_attr) == SCHED_ATTR_SIZE_VER1, "sched_attr size");
static_assert(__builtin_offsetof(struct sched_attr, size) == 0, "size offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_policy) == 4, "sched_policy offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_flags) == 8, "sched_flags offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_nice) == 16, "sched_nice offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_priority) == 20, "sched_priority offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_runtime) == 24, "sched_runtime offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_deadline) == 32, "sched_deadline offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_period) == 40, "sched_period offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_util_min) == SCHED_ATTR_SIZE_VER0, "util_min offset");
static_assert(__builtin_offsetof(struct sched_attr, sched_util_max) == 52, "util_max offset");

// membarrier(2) commands and flags.
#define MEMBARRIER_CMD_QUERY 0
#define MEMBARRIER_CMD_GLOBAL (1 << 0)
#define MEMBARRIER_CMD_GLOBAL_EXPEDITED (1 << 1)
#define MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED (1 << 2)
#define MEMBARRIER_CMD_PRIVATE_EXPEDITED (1 << 3)
#define MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED (1 << 4)
#define MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE (1 << 5)
#define MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE (1 << 6)
#define MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ (1 << 7)
#define MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ (1 << 8)
#define MEMBARRIER_CMD_GET_REGISTRATIONS (1 << 9)
#define MEMBARRIER_CMD_FLAG_CPU (1U << 0)
