// Runs a function at once on every online CPU: one kernel thread bound to
// each, all released together so that their work overlaps, and waits until
// every one has returned. The function reports faults through its
// argument; the test checks them on its own thread.
#pragma once

#include <arch/processor.h>
#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/sched.h>
#include <orvek/slab.h>

struct each_cpu_run {
	void (*fn)(unsigned int cpu, void *arg);
	void *arg;
	unsigned int threads;
	atomic_t started;
	atomic_t running;
};

struct each_cpu_slot {
	struct each_cpu_run *run;
	unsigned int cpu;
};

static inline int each_cpu_thread(void *data)
{
	struct each_cpu_slot *slot = (struct each_cpu_slot *)data;
	struct each_cpu_run *r = slot->run;

	atomic_inc(&r->started);
	while ((unsigned int)atomic_read(&r->started) < r->threads)
		cond_resched();
	r->fn(slot->cpu, r->arg);
	atomic_dec(&r->running);
	return 0;
}

// Returns the number of CPUs the function ran on.
static inline unsigned int run_on_each_cpu(struct ktest *t, void (*fn)(unsigned int cpu, void *arg), void *arg)
{
	struct each_cpu_run r = {fn, arg, num_online_cpus(), ATOMIC_INIT(0), ATOMIC_INIT(0)};
	struct each_cpu_slot *slots = (struct each_cpu_slot *)kcalloc(nr_cpu_ids, sizeof(*slots), GFP_KERNEL);
	struct task_struct *tasks[64];
	unsigned int cpu, n = 0;

	KT_EXPECT(slots != nullptr);
	if (!slots)
		return 0;
	if (r.threads > 64)
		r.threads = 64;
	for_each_online_cpu(cpu) {
		if (n == r.threads)
			break;
		slots[n] = {&r, cpu};
		struct task_struct *k = kthread_create(each_cpu_thread, &slots[n], "kt-mm/%u", cpu);
		KT_EXPECT(!IS_ERR(k));
		if (IS_ERR(k))
			break;
		kthread_bind(k, cpu);
		tasks[n++] = k;
	}
	// Threads that could not be made never start; the others must not
	// wait for them.
	r.threads = n;
	atomic_set(&r.running, (int)n);
	for (unsigned int i = 0; i < n; i++)
		wake_up_process(tasks[i]);
	while (atomic_read(&r.running))
		msleep(10);
	kfree(slots);
	return n;
}
