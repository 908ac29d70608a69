// Signal numbers, handler records, the alternate-stack record and the
// 64-bit signal frame as user programs see them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGIOT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGSTKFLT 16
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGURG 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGIO 29
#define SIGPOLL SIGIO
#define SIGPWR 30
#define SIGSYS 31
#define SIGRTMIN 32
#define SIGRTMAX 64

#define SA_NOCLDSTOP 0x00000001
#define SA_NOCLDWAIT 0x00000002
#define SA_SIGINFO 0x00000004
#define SA_EXPOSE_TAGBITS 0x00000800
#define SA_IA32_ABI 0x02000000
#define SA_RESTORER 0x04000000
#define SA_ONSTACK 0x08000000
#define SA_RESTART 0x10000000
#define SA_NODEFER 0x40000000
#define SA_RESETHAND 0x80000000
// Every flag a handler may carry; the others are cleared on set and read.
#define SA_UAPI_FLAGS 0xDC000807UL

#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

#define SS_ONSTACK 1
#define SS_DISABLE 2
#define SS_AUTODISARM (1U << 31)
#define SS_FLAG_BITS SS_AUTODISARM

#define MINSIGSTKSZ 2048
#define SIGSTKSZ 8192

// rt_sigaction's 64-bit record.
struct sigaction_user64 {
	uint64_t sa_handler;
	uint64_t sa_flags;
	uint64_t sa_restorer;
	uint64_t sa_mask;
};
static_assert(sizeof(struct sigaction_user64) == 32);
static_assert(offsetof(struct sigaction_user64, sa_mask) == 24);

// rt_sigaction's 32-bit record; the mask is two words, low first.
struct compat_sigaction {
	uint32_t sa_handler;
	uint32_t sa_flags;
	uint32_t sa_restorer;
	uint32_t sa_mask[2];
};
static_assert(sizeof(struct compat_sigaction) == 20);
static_assert(offsetof(struct compat_sigaction, sa_mask) == 12);

// The 32-bit legacy sigaction record (signals 1..32 only).
struct compat_old_sigaction {
	uint32_t sa_handler;
	uint32_t sa_mask;
	uint32_t sa_flags;
	uint32_t sa_restorer;
};
static_assert(sizeof(struct compat_old_sigaction) == 16);

typedef struct sigaltstack {
	void *ss_sp;
	int ss_flags;
	int __pad;  // written as zero
	size_t ss_size;
} stack_t;
static_assert(sizeof(stack_t) == 24);
static_assert(offsetof(stack_t, ss_flags) == 8);
static_assert(offsetof(stack_t, ss_size) == 16);

typedef struct compat_sigaltstack {
	uint32_t ss_sp;
	int32_t ss_flags;
	uint32_t ss_size;
} compat_stack_t;
static_assert(sizeof(compat_stack_t) == 12);

// The FP area's software bytes, at offset 464 of its FXSAVE image.
#define FP_XSTATE_MAGIC1 0x46505853U
#define FP_XSTATE_MAGIC2 0x46505845U
#define FP_XSTATE_MAGIC2_SIZE 4

struct _fpx_sw_bytes {
	uint32_t magic1;
	uint32_t extended_size;
	uint64_t xfeatures;
	uint32_t xstate_size;
	uint32_t padding[7];
};
static_assert(sizeof(struct _fpx_sw_bytes) == 48);
static_assert(offsetof(struct _fpx_sw_bytes, xfeatures) == 8);
static_assert(offsetof(struct _fpx_sw_bytes, xstate_size) == 16);
#define FP_SW_BYTES_OFFSET 464

struct sigcontext_64 {
	uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
	uint64_t di, si, bp, bx, dx, ax, cx, sp, ip, flags;
	uint16_t cs, gs, fs, ss;
	uint64_t err, trapno, oldmask, cr2;
	uint64_t fpstate;
	uint64_t reserved1[8];
};
static_assert(sizeof(struct sigcontext_64) == 256);
static_assert(offsetof(struct sigcontext_64, di) == 64);
static_assert(offsetof(struct sigcontext_64, ax) == 104);
static_assert(offsetof(struct sigcontext_64, sp) == 120);
static_assert(offsetof(struct sigcontext_64, ip) == 128);
static_assert(offsetof(struct sigcontext_64, flags) == 136);
static_assert(offsetof(struct sigcontext_64, cs) == 144);
static_assert(offsetof(struct sigcontext_64, gs) == 146);
static_assert(offsetof(struct sigcontext_64, fs) == 148);
static_assert(offsetof(struct sigcontext_64, ss) == 150);
static_assert(offsetof(struct sigcontext_64, err) == 152);
static_assert(offsetof(struct sigcontext_64, trapno) == 160);
static_assert(offsetof(struct sigcontext_64, oldmask) == 168);
static_assert(offsetof(struct sigcontext_64, cr2) == 176);
static_assert(offsetof(struct sigcontext_64, fpstate) == 184);
static_assert(offsetof(struct sigcontext_64, reserved1) == 192);

// uc_flags
#define UC_FP_XSTATE 0x1
#define UC_SIGCONTEXT_SS 0x2
#define UC_STRICT_RESTORE_SS 0x4

struct ucontext {
	uint64_t uc_flags;
	uint64_t uc_link;
	stack_t uc_stack;
	struct sigcontext_64 uc_mcontext;
	uint64_t uc_sigmask;
};
static_assert(sizeof(struct ucontext) == 304);
static_assert(offsetof(struct ucontext, uc_stack) == 16);
static_assert(offsetof(struct ucontext, uc_mcontext) == 40);
static_assert(offsetof(struct ucontext, uc_sigmask) == 296);
