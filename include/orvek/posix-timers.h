// POSIX clocks and timers: the clock operation tables, the timer object,
// the CPU-time clock id encoding and the hooks other services call
// (signal dequeue, exit, exec, the tick, resource limits).
#pragma once

#include <orvek/compiler.h>
#include <orvek/hrtimer.h>
#include <orvek/list.h>
#include <orvek/nospec.h>
#include <orvek/posix-timers_types.h>
#include <orvek/spinlock.h>
#include <orvek/time.h>
#include <orvek/types.h>

struct k_itimer;
struct kernel_siginfo;
struct pid;
struct restart_block;
struct sigevent;
struct sigqueue;
struct signal_struct;
struct task_struct;
struct __kernel_timex;

#ifndef RLIM_INFINITY
// An unlimited resource limit.
#define RLIM_INFINITY (~0UL)
#endif

// ---- CPU-time clock ids ----
// A negative id: bits 0-1 the sample kind, bit 2 thread (else process),
// bits 3 up the complement of the PID (0 = the caller). Kind 3 with bit
// 2 clear marks a descriptor-backed dynamic clock.
#define CPUCLOCK_PID(clock) ((pid_t) ~((clock) >> 3))
#define CPUCLOCK_PERTHREAD(clock) (((clock) & (clockid_t)CPUCLOCK_PERTHREAD_MASK) != 0)
#define CPUCLOCK_PERTHREAD_MASK 4
#define CPUCLOCK_WHICH(clock) ((clock) & (clockid_t)CPUCLOCK_CLOCK_MASK)
#define CPUCLOCK_CLOCK_MASK 3
#define CLOCKFD 3
#define CLOCKFD_MASK (CPUCLOCK_PERTHREAD_MASK | CPUCLOCK_CLOCK_MASK)

static inline clockid_t make_process_cpuclock(unsigned int pid, clockid_t clock)
{
	return (clockid_t)((~pid << 3) | (unsigned int)clock);
}
static inline clockid_t make_thread_cpuclock(unsigned int tid, clockid_t clock)
{
	return make_process_cpuclock(tid, clock | CPUCLOCK_PERTHREAD_MASK);
}
static inline int clockid_to_fd(clockid_t clk)
{
	return ~(clk >> 3);
}

// Where a clock id leads: a CPU clock, a descriptor clock, no clock, or
// an index into the table of the 12 fixed clocks, clamped so that a
// mispredicted bound check cannot read past the table.
enum {
	CLOCKID_CPU = -1,
	CLOCKID_DYNAMIC = -2,
	CLOCKID_INVALID = -3,
	CLOCKID_FIXED_MAX = 12,
};
static inline int clockid_decode(clockid_t id)
{
	if (id < 0)
		return (id & CLOCKFD_MASK) == CLOCKFD ? CLOCKID_DYNAMIC : CLOCKID_CPU;
	if ((unsigned int)id >= CLOCKID_FIXED_MAX)
		return CLOCKID_INVALID;
	return (int)array_index_nospec((unsigned int)id, CLOCKID_FIXED_MAX);
}

#define PROCESS_CLOCK make_process_cpuclock(0, CPUCLOCK_SCHED) // -6
#define THREAD_CLOCK make_thread_cpuclock(0, CPUCLOCK_SCHED)   // -2

// ---- the timer ----

// Operation table of a clock; an empty slot means "not offered".
struct k_clock {
	int (*clock_getres)(const clockid_t which_clock, struct timespec64 *tp);
	int (*clock_set)(const clockid_t which_clock, const struct timespec64 *tp);
	int (*clock_get_timespec)(const clockid_t which_clock, struct timespec64 *tp);
	ktime_t (*clock_get_ktime)(const clockid_t which_clock);
	int (*clock_adj)(const clockid_t which_clock, struct __kernel_timex *tx);
	int (*timer_create)(struct k_itimer *timer);
	int (*nsleep)(const clockid_t which_clock, int flags, const struct timespec64 *);
	int (*timer_set)(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
			 struct itimerspec64 *old_setting);
	int (*timer_del)(struct k_itimer *timr);
	void (*timer_get)(struct k_itimer *timr, struct itimerspec64 *cur_setting);
	void (*timer_rearm)(struct k_itimer *timr);
	s64 (*timer_forward)(struct k_itimer *timr, ktime_t now);
	ktime_t (*timer_remaining)(struct k_itimer *timr, ktime_t now);
	int (*timer_try_to_cancel)(struct k_itimer *timr);
	void (*timer_arm)(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none);
	void (*timer_wait_running)(struct k_itimer *timr);
};

// One POSIX timer. it_lock (irqsave) guards the timer's state against its
// expiry; the owning process's siglock guards list and the moment
// it_signal becomes visible; hash_lock guards t_hash.
struct k_itimer {
	struct list_head list;
	struct hlist_node t_hash;
	spinlock_t it_lock;
	const struct k_clock *kclock;
	clockid_t it_clock;
	int it_id;			// never negative
	int it_active;			// armed to send a signal
	s64 it_overrun;			// intervals forwarded since the last re-arm, less one
	s64 it_overrun_last;		// reported for the last delivered signal
	int it_requeue_pending;		// bit 0: signal queued; bits 1 up: settime sequence
	int it_sigev_notify;
	ktime_t it_interval;		// 0: one-shot
	struct signal_struct *it_signal; // NULL while created and once deleted
	union {
		struct pid *it_pid;		// signal target, counted
		struct task_struct *it_process; // the sleeper of a CPU-time sleep
	};
	struct sigqueue *sigq;		// preallocated: expiry allocates nothing
	union {
		struct {
			struct hrtimer timer;
		} real;
		struct cpu_timer cpu;
	} it;
	struct rcu_head rcu;
};

// Bit 0 of it_requeue_pending.
#define REQUEUE_PENDING 1

__BEGIN_DECLS
extern const struct k_clock clock_posix_cpu;
extern const struct k_clock clock_posix_dynamic;
extern const struct k_clock clock_process;
extern const struct k_clock clock_thread;
extern const struct k_clock alarm_clock;

// The table serving a clock id, or NULL (-EINVAL for every caller).
const struct k_clock *clockid_to_kclock(const clockid_t id);

int posix_timer_event(struct k_itimer *timr, int si_private);
int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
		     struct itimerspec64 *old_setting);
void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting);
int common_timer_del(struct k_itimer *timer);

// The timer calls on kernel-side values, shared by the native and 32-bit
// entries. A kernel caller of do_timer_create gets the id in *kernel_id.
int do_timer_create(clockid_t which_clock, struct sigevent *event, __kernel_timer_t __user *created_timer_id,
		    __kernel_timer_t *kernel_id);
int do_timer_settime(__kernel_timer_t timer_id, int tmr_flags, struct itimerspec64 *new_spec64,
		     struct itimerspec64 *old_spec64);
int do_timer_gettime(__kernel_timer_t timer_id, struct itimerspec64 *setting);
int do_timer_getoverrun(__kernel_timer_t timer_id);
int do_timer_delete(__kernel_timer_t timer_id);
int do_clock_adjtime(const clockid_t which_clock, struct __kernel_timex *ktx);

// From the signal dequeue path, siglock dropped.
void posixtimer_rearm(struct kernel_siginfo *info);
// When the last thread of a process exits, and at exec once single-threaded.
void exit_itimers(struct task_struct *tsk);

// ---- CPU-time clocks and timers ----
// From every tick, interrupts off: queues the expiry of the current
// task's CPU-time timers when one may be due.
void run_posix_cpu_timers(void);
void posix_cputimers_group_init(struct posix_cputimers *pct, u64 cpu_limit);
void posix_cputimers_init(struct posix_cputimers *pct);
void clear_posix_cputimers_work(struct task_struct *p);
void posix_cputimers_init_work(void);
void posix_cpu_timers_exit(struct task_struct *tsk);
void posix_cpu_timers_exit_group(struct task_struct *tsk);
void set_process_cpu_timer(struct task_struct *tsk, unsigned int clkid, u64 *newval, u64 *oldval);
int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples);
// Scheduler accounting of a process's running totals (while needed).
void account_group_user_time(struct task_struct *tsk, u64 cputime);
void account_group_system_time(struct task_struct *tsk, u64 cputime);
void account_group_exec_runtime(struct task_struct *tsk, u64 ns);
// Process CPU time over all live threads, in the three sample kinds.
void thread_group_cputime_samples(struct task_struct *tsk, u64 *samples);

// ---- interval timers ----
int do_getitimer(int which, struct itimerspec64 *value);
int do_setitimer(int which, struct itimerspec64 *value, struct itimerspec64 *ovalue);
void clear_itimer(void);
// alarm()'s answer for the old setting: seconds rounded to the nearest,
// never 0 while an alarm was pending.
unsigned int alarm_seconds_left(const struct itimerspec64 *old);
enum hrtimer_restart it_real_fn(struct hrtimer *timer);
// At the dequeue of SIGALRM, siglock held: restarts a periodic real timer.
void itimer_rearm_real(struct signal_struct *sig);

// ---- sleeping ----
long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid);
int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts);
__END_DECLS

// Where a restart block's remainder goes (restart_block.nanosleep.type).
enum timespec_type {
	TT_NONE = 0,
	TT_NATIVE = 1,
	TT_COMPAT = 2,
};

static inline struct timespec64 ktime_to_timespec64_ns(ktime_t kt)
{
	return ns_to_timespec64(kt);
}

// The current time of the clock base a timer is queued on.
static inline ktime_t hrtimer_cb_get_time(const struct hrtimer *timer)
{
	return timer->base->get_time();
}

static inline void hrtimer_start_expires(struct hrtimer *timer, enum hrtimer_mode mode)
{
	u64 delta = (u64)ktime_sub(hrtimer_get_expires(timer), hrtimer_get_softexpires(timer));

	hrtimer_start_range_ns(timer, hrtimer_get_softexpires(timer), delta, mode);
}

static inline void hrtimer_restart(struct hrtimer *timer)
{
	hrtimer_start_expires(timer, HRTIMER_MODE_ABS);
}

// Seconds and nanoseconds as a ktime, saturating instead of wrapping.
static inline ktime_t timespec64_to_ktime_sat(const struct timespec64 *ts)
{
	return ktime_set(ts->tv_sec, (unsigned long)ts->tv_nsec);
}

// Multiplies seconds by 10^9, saturating at U64_MAX instead of wrapping:
// a finite limit that does not fit in nanoseconds is out of reach.
static inline u64 secs_to_ns_sat(u64 secs)
{
	u64 ns;

	if (__builtin_mul_overflow(secs, (u64)NSEC_PER_SEC, &ns))
		return ~0ULL;
	return ns;
}

// Moves an interval timer's expiry past now: to the first multiple of
// incr beyond now, counting the intervals added in *overrun. Shifts and
// subtractions only, so nothing overflows near the top of the u64 range.
static inline u64 cpu_timer_bump(u64 expires, u64 incr, u64 now, s64 *overrun)
{
	if (!incr || expires > now)
		return expires;
	u64 delta = now + incr - expires;
	u64 increment = incr;
	int i = 0;

	// Grow to the largest power-of-two multiple not above delta (written
	// without incr * 2, which could overflow). Stopping one doubling
	// short would leave the expiry at now when now lies on a multiple:
	// one overrun uncounted and an at-once expiry.
	while (increment <= delta - increment) {
		increment <<= 1;
		i++;
	}
	for (; i >= 0; increment >>= 1, i--) {
		if (delta < increment)
			continue;
		expires += increment;
		*overrun += 1LL << i;
		delta -= increment;
	}
	return expires;
}
