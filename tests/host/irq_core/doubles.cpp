// Platform and scheduler doubles for the interrupt-core host tests.
#include <gtest/gtest.h>

#include "doubles.h"

#include "kernel_names.h"
#include <orvek/irqdesc.h>
#include <orvek/sched.h>
#include <orvek/slab.h>

namespace irqt {
std::string log;
int bad_acks;
int wakeups;
} // namespace irqt

extern "C" {
void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}
int cpu_to_node(int cpu)
{
	(void)cpu;
	return 0;
}
int irqt_wake_fake_thread(struct task_struct *p);
int wake_up_process(struct task_struct *p)
{
	irqt::wakeups++;
	irqt_wake_fake_thread(p);
	return 1;
}
unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from < 16 ? 16 : from;
}
int arch_probe_nr_irqs(void)
{
	return 16;
}
int arch_early_irq_init(void)
{
	return 0;
}
void ack_bad_irq(unsigned int irq)
{
	(void)irq;
	irqt::bad_acks++;
}
void add_interrupt_randomness(int irq)
{
	(void)irq;
}
}

#include <orvek/cpumask.h>
#include <orvek/ratelimit.h>
#include <orvek/string.h>

extern "C" {
bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	(void)node;
	*mask = (struct cpumask *)kmalloc(sizeof(struct cpumask), flags);
	if (*mask)
		memset(*mask, 0, sizeof(struct cpumask));
	return *mask != nullptr;
}
void free_cpumask_var(cpumask_var_t mask)
{
	kfree(mask);
}
int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	(void)rs;
	(void)func;
	return 1;
}
}


namespace {
// Every stand-in CPU is possible and online.
class cpus_env : public ::testing::Environment {
	void SetUp() override
	{
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
			set_cpu_possible(cpu, true);
			set_cpu_online(cpu, true);
		}
	}
};
[[maybe_unused]] ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new cpus_env);
} // namespace

#include <orvek/interrupt.h>
#include <orvek/jump_label.h>
#include <orvek/kthread.h>

#include <cstdarg>
#include <orvek/sprintf.h>
#include <vector>

namespace irqt {
std::vector<std::string> threads_created;
int threads_stopped;
} // namespace irqt

namespace {
// A created handler thread: its task and the action it serves.
struct fake_thread {
	struct task_struct task;
	void *data;
};
std::vector<fake_thread *> fake_threads;
} // namespace

struct static_key_false force_irqthreads_key;

extern "C" {
void static_key_enable(struct static_key *key)
{
	atomic_set(&key->enabled, 1);
}
void static_key_disable(struct static_key *key)
{
	atomic_set(&key->enabled, 0);
}
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
					   ...)
{
	(void)threadfn;
	(void)node;
	char name[64];
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(name, sizeof(name), namefmt, ap);
	va_end(ap);
	irqt::threads_created.push_back(name);
	fake_thread *t = new fake_thread{};
	t->data = data;
	fake_threads.push_back(t);
	return &t->task;
}
// Woken for the first time, a handler thread reports itself ready.
int irqt_wake_fake_thread(struct task_struct *p)
{
	for (fake_thread *t : fake_threads) {
		if (&t->task == p) {
			set_bit(IRQTF_READY, &((struct irqaction *)t->data)->thread_flags);
			return 1;
		}
	}
	return 0;
}
int kthread_stop(struct task_struct *k)
{
	for (size_t i = 0; i < fake_threads.size(); i++) {
		if (&fake_threads[i]->task == k) {
			delete fake_threads[i];
			fake_threads.erase(fake_threads.begin() + (long)i);
			break;
		}
	}
	irqt::threads_stopped++;
	return 0;
}
bool kthread_should_stop(void)
{
	return false;
}
void sched_set_fifo(struct task_struct *p)
{
	(void)p;
}
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *mask)
{
	(void)p;
	(void)mask;
	return 0;
}
void get_task_struct(struct task_struct *p)
{
	(void)p;
}
void put_task_struct(struct task_struct *p)
{
	(void)p;
}
void set_current_state(long state)
{
	(void)state;
}
void __set_current_state(long state)
{
	(void)state;
}
}

extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_count_sub((int)cnt);
}

#include <orvek/timer.h>

volatile unsigned long jiffies = 1000;

namespace irqt {
int timer_arms;
unsigned long timer_expires;
int tasklets_scheduled;
} // namespace irqt

extern "C" {
int mod_timer(struct timer_list *timer, unsigned long expires)
{
	timer->expires = expires;
	irqt::timer_arms++;
	irqt::timer_expires = expires;
	return 0;
}
void dump_stack(void)
{
}
// Counts the schedule; the tasklet counts as run afterwards, so it can be
// scheduled again.
void __tasklet_schedule(struct tasklet_struct *t)
{
	irqt::tasklets_scheduled++;
	clear_bit(TASKLET_STATE_SCHED, &t->state);
}
}

namespace irqt {
int wakeup_irq = -1;
}

extern "C" void pm_system_irq_wakeup(unsigned int irq_number)
{
	irqt::wakeup_irq = (int)irq_number;
}

// One node holding every CPU; each CPU its own core.
unsigned int nr_node_ids = 1;
cpumask_var_t node_to_cpumask_map[1] = {&__cpu_possible_mask};

namespace irqt {
int forced_moves;
}

extern "C" {
const struct cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return cpumask_of(cpu);
}
const struct cpumask *topology_core_cpumask(unsigned int cpu)
{
	return cpumask_of(cpu);
}
void irq_force_complete_move(struct irq_desc *desc)
{
	(void)desc;
	irqt::forced_moves++;
}
}

#include <orvek/hardirq.h>
#include <orvek/irq_work.h>

namespace irqt {
int work_runs;
}

extern "C" {
// Hard-interrupt work waits until the test runs it (irqt_run_work), as
// it would wait for the work interrupt.
static struct irq_work *queued_work;

bool irq_work_queue(struct irq_work *work)
{
	if (queued_work == work)
		return false;
	queued_work = work;
	return true;
}

void irqt_run_work(void)
{
	while (queued_work) {
		struct irq_work *work = queued_work;
		unsigned long flags;

		queued_work = nullptr;
		irqt::work_runs++;
		local_irq_save(flags);
		preempt_count_add(HARDIRQ_OFFSET);
		work->func(work);
		preempt_count_sub(HARDIRQ_OFFSET);
		local_irq_restore(flags);
	}
}
void irq_work_sync(struct irq_work *work)
{
	(void)work;
}
}

namespace irqt {
std::function<void(unsigned int)> on_msleep;
int async_waits;
} // namespace irqt

extern "C" {
void msleep(unsigned int msecs)
{
	if (irqt::on_msleep)
		irqt::on_msleep(msecs);
}
void async_synchronize_full(void)
{
	irqt::async_waits++;
}
}
