// Low-resolution timers: callbacks that run at a given jiffies value, kept
// on a per-CPU wheel whose granularity grows with the distance of expiry.
#pragma once

#include <orvek/compiler.h>
#include <orvek/container_of.h>
#include <orvek/list.h>
#include <orvek/types.h>

// `entry.pprev` non-null means pending. `flags` holds the CPU of the base
// the timer is (or was last) queued on, the flag bits and the bucket index.
struct timer_list {
	struct hlist_node entry;
	unsigned long expires;
	void (*function)(struct timer_list *timer);
	u32 flags;
};

#define TIMER_CPUMASK 0x0003ffffU
#define TIMER_FLAG_MIGRATING 0x00040000U
#define TIMER_BASEMASK (TIMER_CPUMASK | TIMER_FLAG_MIGRATING)
#define TIMER_FLAG_DEFERRABLE 0x00080000U
#define TIMER_FLAG_PINNED 0x00100000U
#define TIMER_FLAG_IRQSAFE 0x00200000U
// Short names used by earlier callers.
#define TIMER_DEFERRABLE TIMER_FLAG_DEFERRABLE
#define TIMER_PINNED TIMER_FLAG_PINNED
#define TIMER_IRQSAFE TIMER_FLAG_IRQSAFE
#define TIMER_INIT_FLAGS (TIMER_FLAG_DEFERRABLE | TIMER_FLAG_PINNED | TIMER_FLAG_IRQSAFE)
#define TIMER_ARRAYSHIFT 22
#define TIMER_ARRAYMASK 0xffc00000U

// Host tests link the C library, whose POSIX timer call has this name.
#ifdef ORVEK_HOST_TEST
#define timer_delete k_timer_delete
#endif

#define from_timer(var, timer, field) container_of(timer, __typeof__(*var), field)

__BEGIN_DECLS
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key);
int mod_timer(struct timer_list *timer, unsigned long expires);
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
int timer_reduce(struct timer_list *timer, unsigned long expires);
void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
int timer_delete(struct timer_list *timer);
int timer_shutdown(struct timer_list *timer);
int try_to_del_timer_sync(struct timer_list *timer);
int timer_delete_sync(struct timer_list *timer);
int timer_shutdown_sync(struct timer_list *timer);

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);

u64 get_next_timer_interrupt(unsigned long basej, u64 basem);
void timer_clear_idle(void);

void init_timers(void);
// The tick's work on every CPU; user_tick: the tick interrupted user mode.
void update_process_times(int user_tick);
void run_local_timers(void);
// Sleep in the given state for at most timeout jiffies; the plain form
// expects the caller to have set the state. They return the jiffies left.
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
int timers_prepare_cpu(unsigned int cpu);
int timers_dead_cpu(unsigned int cpu);
__END_DECLS

#define timer_setup(timer, callback, flags) init_timer_key((timer), (callback), (flags), #timer, nullptr)

static inline bool timer_pending(const struct timer_list *timer)
{
	return READ_ONCE(timer->entry.pprev) != nullptr;
}
