// Per-CPU threads that follow CPU hotplug (created parked while a CPU is
// prepared, unparked when it comes online, parked when it goes), the
// idle task of every CPU, and the handshake by which a controller learns
// that a CPU it stopped has really died.
//
// Locking: hotplug_threads and every descriptor's slots are guarded by
// smpboot_threads_lock; registration also holds the hotplug read lock so
// that no CPU changes state meanwhile. The handshake value of a CPU is
// changed only by atomic exchange and compare-and-swap.
#include <orvek/atomic.h>
#include <orvek/cpu.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/kthread.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>
#include <orvek/topology.h>
#include <orvek/bug.h>

// ---- idle tasks ----

static DEFINE_PER_CPU(struct task_struct *, idle_threads);

struct task_struct *idle_thread_get(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);
	if (!tsk)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	return tsk;
}

void idle_thread_set_boot_cpu(void)
{
	per_cpu(idle_threads, smp_processor_id()) = current;
}

void __init idle_threads_init(void)
{
	unsigned int cpu, boot_cpu = smp_processor_id();

	idle_thread_set_boot_cpu();
	for_each_possible_cpu(cpu) {
		if (cpu == boot_cpu || per_cpu(idle_threads, cpu))
			continue;
		struct task_struct *tsk = fork_idle((int)cpu);
		if (IS_ERR(tsk))
			pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
		else
			per_cpu(idle_threads, cpu) = tsk;
	}
}

// ---- per-CPU hotplug threads ----

static LIST_HEAD(hotplug_threads);
static DEFINE_MUTEX(smpboot_threads_lock);

enum {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE,
	HP_THREAD_PARKED,
};

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct smp_hotplug_thread *ht;
};

static int smpboot_thread_fn(void *data)
{
	struct smpboot_thread_data *td = (struct smpboot_thread_data *)data;
	struct smp_hotplug_thread *ht = td->ht;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != smp_processor_id());
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}
		BUG_ON(td->cpu != smp_processor_id());
		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}
		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

static int __smpboot_create_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);
	if (tsk)
		return 0;

	struct smpboot_thread_data *td =
		(struct smpboot_thread_data *)kmalloc_node(sizeof(*td), GFP_KERNEL | __GFP_ZERO, cpu_to_node((int)cpu));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	kthread_set_per_cpu(tsk, (int)cpu);
	// Parked at once: it may run on cpu as soon as that CPU runs.
	kthread_park(tsk);
	get_task_struct(tsk);
	*per_cpu_ptr(ht->store, cpu) = tsk;
	if (ht->create) {
		if (!wait_task_inactive(tsk, TS_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

int smpboot_create_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;
	int ret = 0;

	mutex_lock(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list) {
		ret = __smpboot_create_thread(cur, cpu);
		if (ret)
			break;
	}
	mutex_unlock(&smpboot_threads_lock);
	return ret;
}

static void smpboot_unpark_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);
	if (!ht->selfparking)
		kthread_unpark(tsk);
}

int smpboot_unpark_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	mutex_lock(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list)
		smpboot_unpark_thread(cur, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

int smpboot_park_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	mutex_lock(&smpboot_threads_lock);
	list_for_each_entry_reverse(cur, &hotplug_threads, list) {
		struct task_struct *tsk = *per_cpu_ptr(cur->store, cpu);
		if (tsk && !cur->selfparking)
			kthread_park(tsk);
	}
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

static void smpboot_destroy_threads(struct smp_hotplug_thread *ht)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);
		if (tsk) {
			kthread_stop(tsk);
			put_task_struct(tsk);
			*per_cpu_ptr(ht->store, cpu) = nullptr;
		}
	}
}

int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	unsigned int cpu;
	int ret = 0;

	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	for_each_online_cpu(cpu) {
		ret = __smpboot_create_thread(plug_thread, cpu);
		if (ret) {
			smpboot_destroy_threads(plug_thread);
			goto out;
		}
		smpboot_unpark_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
out:
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
	return ret;
}

void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
}

// ---- dead-CPU handshake ----

static DEFINE_PER_CPU(atomic_t, cpu_hotplug_state) = ATOMIC_INIT(CPU_POST_DEAD);

int cpu_report_state(int cpu)
{
	return atomic_read(&per_cpu(cpu_hotplug_state, cpu));
}

int cpu_check_up_prepare(int cpu)
{
	atomic_t *st = &per_cpu(cpu_hotplug_state, cpu);
	return cpuhp_handshake_up_prepare(st);
}

bool cpu_set_state_online(int cpu)
{
	return atomic_xchg(&per_cpu(cpu_hotplug_state, cpu), CPU_ONLINE) == CPU_UP_PREPARE;
}

bool cpu_report_death(void)
{
	atomic_t *st = this_cpu_ptr(&cpu_hotplug_state);
	int oldstate = atomic_read(st), newstate;

	do {
		newstate = oldstate == CPU_BROKEN ? CPU_DEAD_FROZEN : CPU_DEAD;
	} while (!atomic_try_cmpxchg(st, &oldstate, newstate));
	return newstate == CPU_DEAD;
}

bool cpu_wait_death(unsigned int cpu, int seconds)
{
	atomic_t *st = &per_cpu(cpu_hotplug_state, cpu);
	long jf_left = (long)seconds * HZ;
	long sleep_jf = 1;
	int oldstate;

	if (atomic_read(st) != CPU_DEAD) {
		udelay(5);
		while (atomic_read(st) != CPU_DEAD) {
			schedule_timeout_uninterruptible(sleep_jf);
			jf_left -= sleep_jf;
			if (jf_left <= 0)
				break;
			sleep_jf = DIV_ROUND_UP(sleep_jf * 11, 10);
		}
	}
	oldstate = atomic_read(st);
	if (oldstate == CPU_DEAD) {
		smp_mb();
		atomic_set(st, CPU_POST_DEAD);
		return true;
	}
	do {
		if (oldstate == CPU_DEAD) {
			smp_mb();
			atomic_set(st, CPU_POST_DEAD);
			return true;
		}
	} while (!atomic_try_cmpxchg(st, &oldstate, CPU_BROKEN));
	return false;
}
