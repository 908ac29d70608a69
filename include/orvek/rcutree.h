// Tree RCU: the one RCU flavour of this kernel, preemptible hierarchical
// RCU ("rcu_preempt"). Update-side services beyond call_rcu and
// synchronize_rcu (include/orvek/rcupdate.h): expedited and polled grace
// periods, start-up entry points, and what context tracking and the
// scheduler call.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

// A two-word polled cookie: normal and expedited grace periods tracked
// separately.
struct rcu_gp_oldstate {
	unsigned long rgos_norm;
	unsigned long rgos_exp;
};

// Per-task reader state (fields of task_struct).
union rcu_special {
	struct {
		u8 blocked;   // preempted inside a section and queued on a leaf
		u8 need_qs;   // the grace period asks this reader to report
		u8 exp_hint;  // an expedited grace period waits
		u8 need_mb;
	} b;
	u32 s;  // nonzero: special handling is due at the outermost unlock
};

__BEGIN_DECLS
// 0 before the scheduler runs, 1 while it starts with one task, 2 once it
// runs normally.
extern int rcu_scheduler_active;
#define RCU_SCHEDULER_INACTIVE 0
#define RCU_SCHEDULER_INIT 1
#define RCU_SCHEDULER_RUNNING 2

// Start-up: rcu_init from the start routine with one CPU and interrupts
// off; rcu_scheduler_starting just before the first task switch.
void rcu_init(void);
void rcu_scheduler_starting(void);
void rcu_init_geometry(void);
int rcu_set_runtime_mode(void);

void synchronize_rcu_expedited(void);

unsigned long get_state_synchronize_rcu(void);
unsigned long start_poll_synchronize_rcu(void);
bool poll_state_synchronize_rcu(unsigned long oldstate);
void cond_synchronize_rcu(unsigned long oldstate);
void cond_synchronize_rcu_expedited(unsigned long oldstate);
unsigned long get_completed_synchronize_rcu(void);
void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void cond_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp);
unsigned long start_poll_synchronize_rcu_expedited(void);
void start_poll_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp);

unsigned long rcu_get_gp_seq(void);
unsigned long rcu_exp_batches_completed(void);
int rcu_get_gp_kthreads_prio(void);
void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq);
void rcu_gp_set_torture_wait(int duration);
void rcu_gp_slow_register(atomic_t *rgssp);
void rcu_gp_slow_unregister(atomic_t *rgssp);

// Whether RCU watches the current CPU (it does not in an extended
// quiescent state).
bool rcu_is_watching(void);
// Reports a quiescent state of t that had to wait until interrupts,
// preemption and bottom halves allowed it.
void rcu_preempt_deferred_qs(struct task_struct *t);
bool rcu_needs_cpu(void);

// Scheduler hooks: before every context switch (interrupts off), from the
// scheduling-clock interrupt, from softirq processing, at task exit.
void rcu_note_context_switch(bool preempt);
void rcu_sched_clock_irq(int user);
void rcu_softirq_qs(void);
void exit_rcu(void);
// A momentary extended quiescent state of this CPU.
void rcu_momentary_eqs(void);
// Asks the CPU running t to report a quiescent state soon.
void rcu_request_urgent_qs_task(struct task_struct *t);
bool rcu_is_idle_cpu(int cpu);

// Whether callbacks of a dead CPU could already be queued on cpu.
bool rcu_cpu_beenfullyonline(int cpu);

// Update-side switches shared by every flavour.
bool rcu_gp_is_normal(void);
bool rcu_gp_is_expedited(void);
void rcu_expedite_gp(void);
void rcu_unexpedite_gp(void);
void rcu_end_inkernel_boot(void);
bool rcu_inkernel_boot_has_ended(void);

// CPU hotplug steps of the tree RCU.
int rcutree_prepare_cpu(unsigned int cpu);
void rcu_cpu_starting(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
int rcutree_offline_cpu(unsigned int cpu);
int rcutree_dying_cpu(unsigned int cpu);
int rcutree_dead_cpu(unsigned int cpu);
void rcu_report_dead(unsigned int cpu);
void rcutree_migrate_callbacks(int cpu);
__END_DECLS
