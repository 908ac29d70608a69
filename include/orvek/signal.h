// Signals: generation, queueing, delivery, blocked masks and the helpers
// that other services use to send, force and wait for signals.
#pragma once

#include <orvek/compiler.h>
#include <orvek/pid.h>
#include <orvek/signal_types.h>
#include <orvek/types.h>

#ifdef ORVEK_HOST_TEST
// Host tests may hold the C library's records of the same names.
#define sigval k_sigval
#define sigval_t k_sigval_t
#define siginfo k_siginfo
#define siginfo_t k_siginfo_t
#define sigaltstack k_sigaltstack
#define stack_t k_stack_t
#define _fpx_sw_bytes k__fpx_sw_bytes
#define ucontext k_ucontext
#endif

#include <uapi/orvek/siginfo.h>
#include <uapi/orvek/signal.h>

#ifdef ORVEK_HOST_TEST
// Names the C library declares too.
#define sigprocmask k_sigprocmask
#define sigsuspend k_sigsuspend
#undef sigmask
#undef si_pid
#undef si_uid
#undef si_tid
#undef si_timerid
#undef si_overrun
#undef si_sys_private
#undef si_status
#undef si_utime
#undef si_stime
#undef si_value
#undef si_int
#undef si_ptr
#undef si_addr
#undef si_trapno
#undef si_addr_lsb
#undef si_lower
#undef si_upper
#undef si_pkey
#undef si_perf_data
#undef si_perf_type
#undef si_perf_flags
#undef si_band
#undef si_fd
#undef si_call_addr
#undef si_syscall
#undef si_arch
#endif

struct pt_regs;
struct task_struct;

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


struct pid;
struct cred;

// Signal classes over signals 1..31 (bit n - 1 for signal n); a real-time
// signal is in none of them.
#define SIG_KERNEL_ONLY_MASK 0x40100UL
#define SIG_KERNEL_STOP_MASK 0x3C0000UL
#define SIG_KERNEL_IGNORE_MASK 0x8430000UL
#define SIG_KERNEL_COREDUMP_MASK 0x418004FCUL
#define SYNCHRONOUS_MASK 0x400004D8UL

// The special information pointers.
#define SEND_SIG_NOINFO ((struct kernel_siginfo *)0)
#define SEND_SIG_PRIV ((struct kernel_siginfo *)1)

// Layout classes of a signal information record.
enum siginfo_layout {
	SIL_KILL,
	SIL_TIMER,
	SIL_POLL,
	SIL_FAULT,
	SIL_FAULT_TRAPNO,
	SIL_FAULT_MCEERR,
	SIL_FAULT_BNDERR,
	SIL_FAULT_PKUERR,
	SIL_FAULT_PERF_EVENT,
	SIL_CHLD,
	SIL_RT,
	SIL_SYS,
};

// How a forced signal treats the target's handler.
enum sig_handler {
	HANDLER_CURRENT,
	HANDLER_SIG_DFL,
	HANDLER_EXIT,
};

// Results reported by the signal_generate trace point.
enum {
	TRACE_SIGNAL_DELIVERED,
	TRACE_SIGNAL_IGNORED,
	TRACE_SIGNAL_ALREADY_PENDING,
	TRACE_SIGNAL_OVERFLOW_FAIL,
	TRACE_SIGNAL_LOSE_INFO,
};

// Every number that indexes the action table or a set is checked here
// once: 1..64 (0 is "check only" where callers allow it).
static inline bool valid_signal(unsigned long sig)
{
	return sig <= _NSIG;
}

static inline bool sig_in_mask(int sig, unsigned long mask)
{
	return sig >= 1 && sig < 32 && (mask & (1UL << (sig - 1)));
}
#define sig_kernel_only(sig) sig_in_mask(sig, SIG_KERNEL_ONLY_MASK)
#define sig_kernel_stop(sig) sig_in_mask(sig, SIG_KERNEL_STOP_MASK)
#define sig_kernel_ignore(sig) sig_in_mask(sig, SIG_KERNEL_IGNORE_MASK)
#define sig_kernel_coredump(sig) sig_in_mask(sig, SIG_KERNEL_COREDUMP_MASK)

// ---- signal sets (signal n is bit n - 1) ----
static inline void sigaddset(sigset_t *set, int sig)
{
	set->sig[0] |= 1UL << (sig - 1);
}
static inline void sigdelset(sigset_t *set, int sig)
{
	set->sig[0] &= ~(1UL << (sig - 1));
}
static inline bool sigismember(const sigset_t *set, int sig)
{
	return (set->sig[0] >> (sig - 1)) & 1;
}
static inline void sigemptyset(sigset_t *set)
{
	set->sig[0] = 0;
}
static inline void sigfillset(sigset_t *set)
{
	set->sig[0] = ~0UL;
}
static inline bool sigisemptyset(const sigset_t *set)
{
	return set->sig[0] == 0;
}
static inline bool sigequalsets(const sigset_t *a, const sigset_t *b)
{
	return a->sig[0] == b->sig[0];
}
static inline void sigaddsetmask(sigset_t *set, unsigned long mask)
{
	set->sig[0] |= mask;
}
static inline void sigdelsetmask(sigset_t *set, unsigned long mask)
{
	set->sig[0] &= ~mask;
}
static inline void sigorsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] | b->sig[0];
}
static inline void sigandsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] & b->sig[0];
}
static inline void sigandnsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] & ~b->sig[0];
}
static inline void signotset(sigset_t *set)
{
	set->sig[0] = ~set->sig[0];
}
static inline unsigned long sigmask(int sig)
{
	return 1UL << (sig - 1);
}
static inline void init_sigpending(struct sigpending *p)
{
	sigemptyset(&p->signal);
	p->list.next = &p->list;
	p->list.prev = &p->list;
}

__BEGIN_DECLS
void signals_init(void);
// The "exception-trace" setting: log unhandled user faults.
extern int show_unhandled_signals;
// "print-fatal-signals=": log fatal core-class signals and dropped entries.
extern int print_fatal_signals;

// ---- queue entries ----
struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp, int override_rlimit, int sigqueue_flags);
void __sigqueue_free(struct sigqueue *q);
// POSIX timers: preallocated entries, re-armed through posixtimer_rearm
// when dequeued.
struct sigqueue *sigqueue_alloc(void);
void sigqueue_free(struct sigqueue *q);
int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type);
// Re-arms the POSIX timer whose entry was just dequeued (timers service).
void posixtimer_rearm(struct kernel_siginfo *info);

// ---- sending ----
int __send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type,
			 bool force);
int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type);
bool prepare_signal(int sig, struct task_struct *p, bool force);
void complete_signal(int sig, struct task_struct *p, enum pid_type type);
int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type);
int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t);
int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type);
int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p);
int send_sig(int sig, struct task_struct *p, int priv);
int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t);
int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno, struct task_struct *t);
int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t);
int send_sig_perf(void __user *addr, u32 type, u64 sig_data);
int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid);
int kill_pid(struct pid *pid, int sig, int priv);
int kill_pgrp(struct pid *pid, int sig, int priv);
int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp);
int kill_something_info(int sig, struct kernel_siginfo *info, pid_t pid);
int kill_pid_usb_asyncio(int sig, int errno, sigval_t addr, struct pid *pid, const struct cred *cred);
int do_send_specific(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info);
int do_tkill(pid_t tgid, pid_t pid, int sig);

// ---- forced signals (the current task unless named) ----
int force_sig_info(struct kernel_siginfo *info);
void force_sig(int sig);
void force_fatal_sig(int sig);
// Kills the current task with sig, which nothing may catch.
void force_exit_sig(int sig);
void force_sigsegv(int sig);
int force_sig_fault(int sig, int code, void __user *addr);
int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t);
int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno);
int force_sig_mceerr(int code, void __user *addr, short lsb);
int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper);
int force_sig_pkuerr(void __user *addr, u32 pkey);
int force_sig_ptrace_errno_trap(int errno, void __user *addr);
int force_sig_seccomp(int syscall, int reason, bool force_coredump);

// ---- pending state and wake-ups ----
bool fatal_signal_pending(struct task_struct *p);
bool signal_pending(struct task_struct *p);
bool recalc_sigpending_tsk(struct task_struct *t);
void recalc_sigpending(void);
void recalc_sigpending_and_wake(struct task_struct *t);
void calculate_sigpending(void);
// Marks a signal pending on t and wakes it from a sleep in state or an
// interruptible one (t's signal lock held).
void signal_wake_up_state(struct task_struct *t, unsigned int state);
void signal_wake_up(struct task_struct *t, bool fatal);
struct sighand_struct *__lock_task_sighand(struct task_struct *t, unsigned long *flags);
void unlock_task_sighand(struct task_struct *t, unsigned long *flags);

// ---- delivery ----
bool get_signal(struct ksignal *ksig);
int dequeue_signal(struct task_struct *t, sigset_t *mask, struct kernel_siginfo *info, enum pid_type *type);
void signal_setup_done(int failed, struct ksignal *ksig, int stepping);
void arch_do_signal_or_restart(struct pt_regs *regs);
bool do_signal_stop(int signr);
// Whether tsk neither handles nor ignores sig.
bool unhandled_signal(struct task_struct *tsk, int sig);
int zap_other_threads(struct task_struct *p);
void retarget_shared_pending(struct task_struct *tsk, sigset_t *which);

// ---- blocked masks ----
int sigprocmask(int how, sigset_t *set, sigset_t *oldset);
void __set_task_blocked(struct task_struct *t, const sigset_t *newset);
void __set_current_blocked(const sigset_t *newset);
void set_current_blocked(sigset_t *newset);
int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize);
int sigsuspend(sigset_t *set);
void restore_saved_sigmask(void);
int restore_altstack(const stack_t __user *uss);
int do_sigaltstack(const stack_t *ss, stack_t *oss, unsigned long sp, size_t min_ss_size);
int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact);
void do_sigpending(sigset_t *set);

// ---- flushing ----
void flush_sigqueue(struct sigpending *q);
void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s);
void flush_signals(struct task_struct *t);
void flush_itimer_signals(void);
void flush_signal_handlers(struct task_struct *t, int force_default);
void ignore_signals(struct task_struct *t);
void kernel_sigaction(int sig, void __user *handler);
// Kernel threads: accept or refuse a signal (SIGKILL included).
void allow_signal(int sig);
void disallow_signal(int sig);

// ---- the siginfo ABI ----
enum siginfo_layout siginfo_layout(unsigned int sig, int si_code);
int copy_siginfo_to_user(siginfo_t __user *to, const struct kernel_siginfo *from);
int copy_siginfo_from_user(struct kernel_siginfo *to, const siginfo_t __user *from);
void copy_siginfo_to_external32(struct compat_siginfo *to, const struct kernel_siginfo *from);
int __copy_siginfo_to_user32(struct compat_siginfo __user *to, const struct kernel_siginfo *from);
int post_copy_siginfo_from_user32(struct kernel_siginfo *to, const struct compat_siginfo *from);
int copy_siginfo_from_user32(struct kernel_siginfo *to, const struct compat_siginfo __user *from);
// Whether a record of unknown layout keeps its 80 expansion bytes zero.
bool siginfo_expansion_clear(const u8 *expansion);
bool known_siginfo_layout(unsigned int sig, int si_code);

// ---- restart of interrupted calls ----
long do_no_restart_syscall(struct restart_block *parm);

// ---- signal frames (architecture) ----
unsigned long get_sigframe_size(void);
// Reports a bad frame met by a signal return and forces SIGSEGV.
void signal_fault(struct pt_regs *regs, void __user *frame, const char *where);
bool sigaltstack_size_valid(size_t ss_size);
void sigaction_compat_abi(struct k_sigaction *act, struct k_sigaction *oact);
__END_DECLS

static inline void clear_siginfo(struct kernel_siginfo *info)
{
	__builtin_memset(info, 0, sizeof(*info));
}

static inline void copy_siginfo(struct kernel_siginfo *to, const struct kernel_siginfo *from)
{
	__builtin_memcpy(to, from, sizeof(*to));
}
