// Sleepable RCU (SRCU): RCU domains whose readers may sleep. A grace
// period of one domain waits only for that domain's readers.
#pragma once

#include <orvek/bug.h>
#include <orvek/compiler.h>
#include <orvek/rcupdate.h>
#include <orvek/srcutree.h>

__BEGIN_DECLS
[[nodiscard]] int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);
int __srcu_read_lock(struct srcu_struct *ssp);
void __srcu_read_unlock(struct srcu_struct *ssp, int idx);
void synchronize_srcu(struct srcu_struct *ssp);
void synchronize_srcu_expedited(struct srcu_struct *ssp);
void call_srcu(struct srcu_struct *ssp, struct rcu_head *head, rcu_callback_t func);
unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp);
unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp);
bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie);
void srcu_barrier(struct srcu_struct *ssp);
unsigned long srcu_batches_completed(struct srcu_struct *ssp);
void srcutorture_get_gp_data(int test_type, struct srcu_struct *ssp, int *flags, unsigned long *gp_seq);
void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf);
// Start-up: after workqueues and timers exist.
void srcu_init(void);
int srcu_bootup_announce(void);
__END_DECLS

// Enters a read-side section of ssp; pass the index to srcu_read_unlock.
static inline int srcu_read_lock(struct srcu_struct *ssp)
{
	return __srcu_read_lock(ssp);
}

static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	WARN_ON_ONCE(idx & ~0x1);
	__srcu_read_unlock(ssp, idx);
}

#define srcu_dereference(p, ssp) READ_ONCE(p)
