// Softirqs: deferred interrupt work run on the processor that raised it,
// at interrupt exit, when bottom halves are re-enabled, or by the
// processor's softirq thread.
#pragma once

#include <orvek/compiler.h>
#include <orvek/atomic.h>
#include <orvek/kref.h>
#include <orvek/bitops.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/types.h>
#include <orvek/workqueue.h>

enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

struct softirq_action {
	void (*action)(struct softirq_action *);
};

struct cpumask;
struct task_struct;
struct proc_dir_entry;

// Result of a primary handler; results are OR-ed over a line's actions.
enum irqreturn {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1 << 0,
	IRQ_WAKE_THREAD = 1 << 1,
};
typedef enum irqreturn irqreturn_t;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

// Request flags (irqaction.flags); the trigger type is in bits 0-3.
#define IRQA_TRIGGER_NONE 0x00000000
#define IRQA_TRIGGER_RISING 0x00000001
#define IRQA_TRIGGER_FALLING 0x00000002
#define IRQA_TRIGGER_HIGH 0x00000004
#define IRQA_TRIGGER_LOW 0x00000008
#define IRQA_TRIGGER_MASK 0x0000000f
#define IRQA_SHARED 0x00000080
#define IRQA_PROBE_SHARED 0x00000100
#define IRQA_TIMER 0x00000200
#define IRQA_PERCPU 0x00000400
#define IRQA_NOBALANCING 0x00000800
#define IRQA_IRQPOLL 0x00001000
#define IRQA_ONESHOT 0x00002000
#define IRQA_NO_SUSPEND 0x00004000
#define IRQA_FORCE_RESUME 0x00008000
#define IRQA_NO_THREAD 0x00010000
#define IRQA_EARLY_RESUME 0x00020000
#define IRQA_COND_SUSPEND 0x00040000
#define IRQA_NO_AUTOEN 0x00080000
#define IRQA_NO_DEBUG 0x00100000

// Thread flag bits of irqaction.thread_flags.
enum {
	IRQTF_RUNTHREAD = 0,	 // the thread has work
	IRQTF_WARNED = 1,	 // the missing-thread warning was printed
	IRQTF_AFFINITY = 2,	 // the thread must re-read its affinity
	IRQTF_FORCED_THREAD = 3, // threaded by force
	IRQTF_READY = 4,	 // started and waiting for work
};

// One installed handler of an interrupt line.
struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	struct proc_dir_entry *dir;
};

// Results of request_any_context_irq.
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED,
};

// A driver's notifier of affinity changes of one line. The core fills in
// irq and calls notify from the work item, on the system workqueue, after
// each change; the last kref put calls release.
struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *, const struct cpumask *mask);
	void (*release)(struct kref *ref);
};

// Stands for "not connected" where an interrupt number is expected.
#define IRQ_NOTCONNECTED (1U << 31)

__BEGIN_DECLS
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *dev_id);
int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id);
// The freed action's name, or null when dev_id was not installed.
const void *free_irq(unsigned int irq, void *dev_id);
int can_request_irq(unsigned int irq, unsigned long irqflags);
// Registers notify for irq's affinity changes, or with null removes the
// one registered; may sleep. 0 or -EINVAL (no line, or an NMI line).
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);
void irq_wake_thread(unsigned int irq, void *dev_id);
irqreturn_t no_action(int irq, void *dev_id);

// Nested line control: each disable needs one enable.
void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);

// Legacy line probing: probe_irq_on starts every unused probeable line and
// returns the ones below 32 that stayed quiet; the driver then makes its
// device interrupt, and probe_irq_off gives the line that fired (0 if
// none, the negated lowest one if several did). probe_irq_mask ends a
// probe with the mask of fired lines below 16 instead. One probe at a
// time: the mutex is held from probe_irq_on to the ending call.
unsigned long probe_irq_on(void);
unsigned int probe_irq_mask(unsigned long val);
int probe_irq_off(unsigned long val);
void disable_nmi_nosync(unsigned int irq);
void enable_nmi(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
void enable_percpu_nmi(unsigned int irq, unsigned int type);
void disable_percpu_nmi(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);
int irq_set_irq_wake(unsigned int irq, unsigned int on);
int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask);
int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask);
int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity);
int irq_can_set_affinity(unsigned int irq);
bool irq_can_set_affinity_usr(unsigned int irq);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
int irq_set_parent(int irq, int parent_irq);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);

// NMI lines and per-CPU lines (one number, a cookie instance per CPU).
int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id);
const void *free_nmi(unsigned int irq, void *dev_id);
int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void *percpu_dev_id);
int setup_percpu_irq(unsigned int irq, struct irqaction *new_action);
void remove_percpu_irq(unsigned int irq, struct irqaction *act);
void free_percpu_irq(unsigned int irq, void *percpu_dev_id);
int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void *percpu_dev_id);
int prepare_percpu_nmi(unsigned int irq);
void teardown_percpu_nmi(unsigned int irq);
void free_percpu_nmi(unsigned int irq, void *percpu_dev_id);

// System suspend and resume of device interrupts.
void suspend_device_irqs(void);
void resume_device_irqs(void);
void rearm_wake_irq(unsigned int irq);
__END_DECLS

static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			      void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}

// request_irq flags.
#define IRQF_NO_THREAD 0x00010000

// Per-CPU interrupt statistics; __softirq_pending is written only by its
// own CPU with interrupts disabled. Bit N is softirq N.
// The other counters are the x86 interrupt statistics: each is bumped
// only by its own CPU and read by others without synchronisation.
typedef struct {
	u16 __softirq_pending;
	u8 kvm_cpu_l1tf_flush_l1d;
	unsigned int __nmi_count;
	unsigned int apic_timer_irqs;
	unsigned int irq_spurious_count;
	unsigned int icr_read_retry_count;
	unsigned int kvm_posted_intr_ipis;
	unsigned int kvm_posted_intr_wakeup_ipis;
	unsigned int kvm_posted_intr_nested_ipis;
	unsigned int x86_platform_ipis;
	unsigned int apic_perf_irqs;
	unsigned int apic_irq_work_irqs;
	unsigned int irq_resched_count;
	unsigned int irq_call_count;
	unsigned int irq_tlb_count;
	unsigned int irq_thermal_count;
	unsigned int irq_threshold_count;
	unsigned int irq_deferred_error_count;
	unsigned int irq_hv_callback_count;
	unsigned int irq_hv_reenlightenment_count;
	unsigned int hyperv_stimer0_count;
} irq_cpustat_t;

__BEGIN_DECLS
DECLARE_PER_CPU(irq_cpustat_t, irq_stat);
__END_DECLS
#define inc_irq_stat(member) this_cpu_inc(irq_stat.member)

// A one-shot deferred callback run by the HI or TASKLET softirq. state
// holds TASKLET_STATE_SCHED (queued on one CPU's list) and
// TASKLET_STATE_RUN (running), changed only by atomic bit operations;
// count > 0 keeps it from running (disabled).
struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count;
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(struct tasklet_struct *t);
	};
	unsigned long data;
};

enum {
	TASKLET_STATE_SCHED, // queued, waiting to run
	TASKLET_STATE_RUN    // running on some CPU
};

// A CPU's queue of scheduled tasklets; tail points at the last next link.
struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;
};

__BEGIN_DECLS
// Installs the handler of softirq nr (boot time).
void open_softirq(int nr, void (*action)(struct softirq_action *));
// Marks nr pending on this processor and wakes its softirq thread when not
// called from interrupt context. Interrupts must be disabled.
void raise_softirq_irqoff(unsigned int nr);
// Only marks nr pending. Interrupts must be disabled.
void __raise_softirq_irqoff(unsigned int nr);
// Re-enables bottom halves disabled by cnt; runs pending softirqs when the
// count drops to 0.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
// Drops one bottom-half disable level without running softirqs.
void _local_bh_enable(void);
// Marks nr pending on this processor, saving and restoring interrupts.
void raise_softirq(unsigned int nr);
// Whether softirqs are pending on this processor, and running them from
// task context.
bool local_softirq_pending(void);
void do_softirq(void);
void __do_softirq(void);
// Times softirq irq has run on cpu.
unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu);
// Boot: the tasklet queues and the two tasklet softirqs.
void softirq_init(void);
// Early initcall: the per-CPU "ksoftirqd/%u" threads and the dead-CPU
// tasklet hand-over.
int spawn_ksoftirqd(void);
// Moves the tasklets still queued on the dead cpu to this CPU.
int takeover_tasklets(unsigned int cpu);

extern const char *const softirq_to_name[NR_SOFTIRQS];

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *));
void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);
// Returns once t is neither queued nor running; may sleep.
void tasklet_kill(struct tasklet_struct *t);
void tasklet_unlock(struct tasklet_struct *t);
void tasklet_unlock_wait(struct tasklet_struct *t);
void tasklet_unlock_spin_wait(struct tasklet_struct *t);
__END_DECLS

// Queues t once: a tasklet already queued is not queued again.
static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

static inline void tasklet_disable_nosync(struct tasklet_struct *t)
{
	atomic_inc(&t->count);
	smp_mb__after_atomic();
}

// Disables t and waits until a run in progress has finished.
static inline void tasklet_disable(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
	smp_mb();
}

static inline void tasklet_enable(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	atomic_dec(&t->count);
}

static __always_inline void local_bh_disable(void)
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	barrier();
}

static __always_inline void local_bh_enable(void)
{
	barrier();
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}


__BEGIN_DECLS
void softirq_init(void);
__END_DECLS

// Services of other parts of the interrupt code and the platform.
__BEGIN_DECLS

// Platform: runs __do_softirq on this CPU's hardirq stack.
void do_softirq_own_stack(void);
__END_DECLS

// The show operation of /proc/interrupts for one position: 0 to nr_irqs
// (the last one writes the architecture's summary rows).
struct seq_file;
__BEGIN_DECLS
int show_interrupts(struct seq_file *p, void *v);
__END_DECLS
