// Softirqs and tasklets, and the hardirq bookkeeping of interrupt entry
// and exit.
//
// Pending masks and tasklet queues are per CPU and touched only by their
// own CPU with interrupts disabled; takeover_tasklets, which empties a dead
// CPU's queues, is the one exception. Softirq actions run with interrupts
// enabled and the softirq-serving bit (0x100) of the preemption counter
// set, so they never nest on one CPU.
#define pr_fmt(fmt) "softirq: " fmt

#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/context_tracking.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/jump_label.h>
#include <orvek/kthread.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>
#include <orvek/tick.h>
#include <orvek/trace/irq.h>
#include <orvek/wait_bit.h>

// Per-CPU softirq counts read by /proc/softirqs and /proc/stat.
struct kernel_stat {
	unsigned int softirqs[NR_SOFTIRQS];
};

DEFINE_PER_CPU_ALIGNED(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(struct kernel_stat, kstat);
DEFINE_PER_CPU(struct task_struct *, ksoftirqd);
static DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
static DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);

// Set by "threadirqs": interrupt exit hands every softirq to ksoftirqd.
DEFINE_STATIC_KEY_FALSE(force_irqthreads_key);

// Filled once by open_softirq at boot, never cleared.
static struct softirq_action softirq_vec[NR_SOFTIRQS];

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

#define MAX_SOFTIRQ_TIME 2    // jiffies one handle_softirqs call may start passes in
#define MAX_SOFTIRQ_RESTART 10 // passes per call
#define SOFTIRQ_ALWAYS_NOW ((1U << HI_SOFTIRQ) | (1U << TASKLET_SOFTIRQ))

static inline u32 softirq_pending_mask(void)
{
	return this_cpu_ptr(&irq_stat)->__softirq_pending;
}

static inline void set_softirq_pending(u32 mask)
{
	this_cpu_ptr(&irq_stat)->__softirq_pending = (u16)mask;
}

static inline void or_softirq_pending(u32 mask)
{
	this_cpu_ptr(&irq_stat)->__softirq_pending |= (u16)mask;
}

static inline struct task_struct *this_ksoftirqd(void)
{
	return *this_cpu_ptr(&ksoftirqd);
}

extern "C" {

bool local_softirq_pending(void)
{
	return softirq_pending_mask() != 0;
}

unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu)
{
	return per_cpu(kstat, cpu).softirqs[irq];
}

static void wakeup_softirqd(void)
{
	struct task_struct *tsk = this_ksoftirqd();

	if (tsk)
		wake_up_process(tsk);
}

// Pending work other than HI and TASKLET is left to a ksoftirqd that is
// already running and not parking: it will get to it.
static bool ksoftirqd_running(u32 pending)
{
	struct task_struct *tsk = this_ksoftirqd();

	if (pending & SOFTIRQ_ALWAYS_NOW)
		return false;
	return tsk && task_state(tsk) == TASK_RUNNING && !__kthread_should_park(tsk);
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	trace_softirq_raise(nr);
	or_softirq_pending(1U << nr);
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

// Called and returns with interrupts disabled.
static void handle_softirqs(bool ksirqd)
{
	unsigned long end = jiffies + MAX_SOFTIRQ_TIME;
	unsigned int old_flags = current->flags;
	int max_restart = MAX_SOFTIRQ_RESTART;
	u32 pending = softirq_pending_mask();

	// Work deferred from an allocation that may use reserves must not
	// inherit that right.
	current->flags &= ~PF_MEMALLOC;
	preempt_count_add(SOFTIRQ_OFFSET);

restart:
	set_softirq_pending(0);
	local_irq_enable();

	while (pending) {
		unsigned int nr = (unsigned int)__builtin_ctz(pending);
		struct softirq_action *h = &softirq_vec[nr];
		int prev_count = preempt_count() & ~PREEMPT_NEED_RESCHED;

		pending &= pending - 1;
		this_cpu_ptr(&kstat)->softirqs[nr]++;
		trace_softirq_entry(nr);
		h->action(h);
		trace_softirq_exit(nr);
		int now = preempt_count() & ~PREEMPT_NEED_RESCHED;
		if (unlikely(now != prev_count)) {
			pr_err("huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n", nr,
			       softirq_to_name[nr], (void *)h->action, prev_count, now);
			// Put the old count back without touching bit 31.
			preempt_count_sub(now - prev_count);
		}
	}

	if (ksirqd)
		rcu_softirq_qs();

	local_irq_disable();
	pending = softirq_pending_mask();
	if (pending) {
		if (time_before(jiffies, end) && !need_resched() && --max_restart)
			goto restart;
		wakeup_softirqd();
	}

	preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	current->flags = (current->flags & ~PF_MEMALLOC) | (old_flags & PF_MEMALLOC);
}

// Kept out of line and alone: stack walkers recognise a softirq frame by
// this function's text.
noinline __section(".softirqentry.text") void __do_softirq(void)
{
	handle_softirqs(false);
}

static void do_softirq_pending(void)
{
	u32 pending = softirq_pending_mask();

	if (pending && !ksoftirqd_running(pending))
		do_softirq_own_stack();
}

void do_softirq(void)
{
	unsigned long flags;

	if (in_interrupt())
		return;
	local_irq_save(flags);
	do_softirq_pending();
	local_irq_restore(flags);
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(in_hardirq());
	// The last unit stays as a preemption disable while softirqs run.
	preempt_count_sub((int)cnt - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending())) {
		unsigned long flags;

		local_irq_save(flags);
		do_softirq_pending();
		local_irq_restore(flags);
	}
	preempt_count_sub(1);
	if (preempt_count() == 0)
		preempt_schedule();
}

void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_hardirq());
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

void irq_enter_rcu(void)
{
	preempt_count_add(HARDIRQ_OFFSET);
	if ((current->flags & PF_IDLE) && (preempt_count() & (SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK)) == HARDIRQ_OFFSET)
		tick_irq_enter();
}

void irq_enter(void)
{
	ct_irq_enter();
	irq_enter_rcu();
}

static void invoke_softirq(void)
{
	u32 pending = softirq_pending_mask();

	if (ksoftirqd_running(pending))
		return;
	if (static_branch_unlikely(&force_irqthreads_key) && this_ksoftirqd()) {
		wakeup_softirqd();
		return;
	}
	// Interrupt exit already runs on the interrupt stack.
	handle_softirqs(false);
}

static void __irq_exit_rcu(void)
{
	local_irq_disable();
	preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		invoke_softirq();
	if (idle_cpu((int)smp_processor_id()) && !need_resched() && !in_hardirq())
		tick_nohz_irq_exit();
}

void irq_exit_rcu(void)
{
	__irq_exit_rcu();
}

void irq_exit(void)
{
	__irq_exit_rcu();
	ct_irq_exit();
}

// ---- tasklets ----

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->use_callback = false;
	t->data = data;
}

void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->callback = callback;
	t->use_callback = true;
	t->data = 0;
}

static void tasklet_enqueue_irqoff(struct tasklet_head *head, struct tasklet_struct *t)
{
	t->next = nullptr;
	*head->tail = t;
	head->tail = &t->next;
}

static void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head *headp, unsigned int softirq_nr)
{
	unsigned long flags;

	local_irq_save(flags);
	tasklet_enqueue_irqoff(this_cpu_ptr(headp), t);
	raise_softirq_irqoff(softirq_nr);
	local_irq_restore(flags);
}

void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

static bool tasklet_clear_sched(struct tasklet_struct *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, &t->state)) {
		wake_up_var(&t->state);
		return true;
	}
	WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n", t->use_callback ? "callback" : "func",
		  t->use_callback ? (void *)t->callback : (void *)t->func);
	return false;
}

static bool tasklet_trylock(struct tasklet_struct *t)
{
	return !test_and_set_bit(TASKLET_STATE_RUN, &t->state);
}

void tasklet_unlock(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	clear_bit(TASKLET_STATE_RUN, &t->state);
	smp_mb__after_atomic();
	wake_up_var(&t->state);
}

void tasklet_unlock_wait(struct tasklet_struct *t)
{
	wait_var_event(&t->state, !test_bit(TASKLET_STATE_RUN, &t->state));
}

void tasklet_unlock_spin_wait(struct tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		cpu_relax();
}

static void tasklet_action_common(struct tasklet_head *tl_head, unsigned int softirq_nr)
{
	struct tasklet_struct *list;

	local_irq_disable();
	list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;

		list = list->next;
		if (tasklet_trylock(t)) {
			if (!atomic_read(&t->count)) {
				if (tasklet_clear_sched(t)) {
					void *fn = t->use_callback ? (void *)t->callback : (void *)t->func;

					trace_tasklet_entry(t, fn);
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
					trace_tasklet_exit(t, fn);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}
		// Running on another CPU, or disabled: stays queued and keeps
		// its softirq raised.
		local_irq_disable();
		tasklet_enqueue_irqoff(tl_head, t);
		__raise_softirq_irqoff(softirq_nr);
		local_irq_enable();
	}
}

static void tasklet_action(struct softirq_action *a)
{
	(void)a;
	tasklet_action_common(this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

static void tasklet_hi_action(struct softirq_action *a)
{
	(void)a;
	tasklet_action_common(this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("Attempt to kill tasklet from interrupt\n");

	// Owning SCHED keeps anyone from queueing the tasklet again.
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		wait_var_event(&t->state, !test_bit(TASKLET_STATE_SCHED, &t->state));

	tasklet_unlock_wait(t);
	tasklet_clear_sched(t);
}

void __init softirq_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

// ---- ksoftirqd ----

static int ksoftirqd_should_run(unsigned int cpu)
{
	(void)cpu;
	return softirq_pending_mask();
}

static void run_ksoftirqd(unsigned int cpu)
{
	(void)cpu;
	local_irq_disable();
	if (softirq_pending_mask()) {
		handle_softirqs(true);
		local_irq_enable();
		cond_resched();
		return;
	}
	local_irq_enable();
}

static void splice_dead_tasklets(struct tasklet_head *dead, struct tasklet_head *here)
{
	if (dead->head) {
		*here->tail = dead->head;
		here->tail = dead->tail;
		dead->head = nullptr;
		dead->tail = &dead->head;
	}
}

int takeover_tasklets(unsigned int cpu)
{
	local_irq_disable();
	splice_dead_tasklets(&per_cpu(tasklet_vec, cpu), this_cpu_ptr(&tasklet_vec));
	raise_softirq_irqoff(TASKLET_SOFTIRQ);
	splice_dead_tasklets(&per_cpu(tasklet_hi_vec, cpu), this_cpu_ptr(&tasklet_hi_vec));
	raise_softirq_irqoff(HI_SOFTIRQ);
	local_irq_enable();
	return 0;
}

static struct smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.create = nullptr,
	.setup = nullptr,
	.park = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

int __init spawn_ksoftirqd(void)
{
	cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, takeover_tasklets);
	if (smpboot_register_percpu_thread(&softirq_threads))
		panic("%s: smpboot_register_percpu_thread failed\n", __func__);
	return 0;
}

} // extern "C"
