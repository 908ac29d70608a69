// The CPU stopper and stop_machine. A stopper's lock is taken with
// interrupts disabled; two stopper locks are taken in CPU-number order.
// Multi-CPU stops are serialised by stop_cpus_mutex; stop_two_cpus yields
// to a multi-CPU queueing through stop_cpus_in_progress.
#include <arch/processor.h>
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/mutex.h>
#include <orvek/nmi.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smpboot.h>
#include <orvek/stop_machine.h>
#include <orvek/init.h>

struct cpu_stop_done {
	atomic_t nr_todo;
	int ret;  // the last non-zero result
	struct completion completion;
};

struct cpu_stopper {
	struct task_struct *thread;
	raw_spinlock_t lock;
	bool enabled __guarded_by(lock);
	struct list_head works __guarded_by(lock);
	struct cpu_stop_work stop_work;  // for multi-CPU stops
	unsigned long caller;
	cpu_stop_fn_t fn;
};

enum multi_stop_state {
	MULTI_STOP_NONE,
	MULTI_STOP_PREPARE,
	MULTI_STOP_DISABLE_IRQ,
	MULTI_STOP_RUN,
	MULTI_STOP_EXIT,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const struct cpumask *active_cpus;
	enum multi_stop_state state;
	atomic_t thread_ack;
};

static DEFINE_PER_CPU(struct cpu_stopper, cpu_stopper);
static bool stop_machine_initialized;
static DEFINE_MUTEX(stop_cpus_mutex);
static bool stop_cpus_in_progress;

#define _RET_IP_ ((unsigned long)__builtin_return_address(0))

static void cpu_stop_init_done(struct cpu_stop_done *done, unsigned int nr_todo)
{
	atomic_set(&done->nr_todo, (int)nr_todo);
	done->ret = 0;
	init_completion(&done->completion);
}

static void cpu_stop_signal_done(struct cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

static void __cpu_stop_queue_work(struct cpu_stopper *stopper, struct cpu_stop_work *work, struct wake_q_head *wakeq)
	__must_hold(stopper->lock)
{
	list_add_tail(&work->list, &stopper->works);
	wake_q_add(wakeq, stopper->thread);
}

static bool cpu_stop_queue_work(unsigned int cpu, struct cpu_stop_work *work)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	DEFINE_WAKE_Q(wakeq);
	unsigned long flags;
	bool enabled;

	preempt_disable();
	raw_spin_lock_irqsave(&stopper->lock, flags);
	enabled = stopper->enabled;
	if (enabled)
		__cpu_stop_queue_work(stopper, work, &wakeq);
	else if (work->done)
		cpu_stop_signal_done(work->done);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	wake_up_q(&wakeq);
	preempt_enable();
	return enabled;
}

static void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate)
{
	atomic_set(&msdata->thread_ack, (int)msdata->num_threads);
	smp_wmb();
	WRITE_ONCE(msdata->state, newstate);
}

// The last CPU to acknowledge a state moves everyone to the next.
static void ack_state(struct multi_stop_data *msdata)
{
	if (atomic_dec_and_test(&msdata->thread_ack))
		set_state(msdata, (enum multi_stop_state)(msdata->state + 1));
}

static int multi_cpu_stop(void *data)
{
	struct multi_stop_data *msdata = (struct multi_stop_data *)data;
	enum multi_stop_state newstate, curstate = MULTI_STOP_NONE;
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	bool is_active;
	int err = 0;

	// The caller may have interrupts off already (an inactive CPU).
	local_save_flags(flags);
	if (!msdata->active_cpus)
		is_active = cpu == cpumask_first(cpu_online_mask);
	else
		is_active = cpumask_test_cpu(cpu, msdata->active_cpus);

	do {
		cpu_relax();
		newstate = READ_ONCE(msdata->state);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		} else if (curstate > MULTI_STOP_PREPARE) {
			// Spinning with interrupts off is legitimate here.
			touch_nmi_watchdog();
			touch_softlockup_watchdog();
		}
		rcu_momentary_eqs();
	} while (curstate != MULTI_STOP_EXIT);

	local_irq_restore(flags);
	return err;
}

static bool queue_stop_cpus_work(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg,
				 struct cpu_stop_done *done)
{
	unsigned int cpu;
	bool queued = false;

	preempt_disable();
	stop_cpus_in_progress = true;
	barrier();
	for_each_cpu(cpu, cpumask) {
		struct cpu_stop_work *work = &per_cpu(cpu_stopper, cpu).stop_work;
		work->fn = fn;
		work->arg = arg;
		work->done = done;
		work->caller = _RET_IP_;
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	barrier();
	stop_cpus_in_progress = false;
	preempt_enable();
	return queued;
}

static int __stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;

	cpu_stop_init_done(&done, cpumask_weight(cpumask));
	if (!queue_stop_cpus_work(cpumask, fn, arg, &done))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

static int stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	mutex_lock(&stop_cpus_mutex);
	int ret = __stop_cpus(cpumask, fn, arg);
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

static int cpu_stop_queue_two_works(unsigned int cpu1, struct cpu_stop_work *work1, unsigned int cpu2,
				    struct cpu_stop_work *work2) __no_thread_safety_analysis
{
	struct cpu_stopper *stopper1 = per_cpu_ptr(&cpu_stopper, cpu1);
	struct cpu_stopper *stopper2 = per_cpu_ptr(&cpu_stopper, cpu2);
	DEFINE_WAKE_Q(wakeq);
	int err;

retry:
	preempt_disable();
	raw_spin_lock_irq(&stopper1->lock);
	raw_spin_lock_nested(&stopper2->lock, 1);

	err = -ENOENT;
	if (!stopper1->enabled || !stopper2->enabled)
		goto unlock;
	// Queueing while a multi-CPU stop queues could order the two works
	// differently on the two CPUs and deadlock.
	if (unlikely(stop_cpus_in_progress)) {
		err = -EDEADLK;
		goto unlock;
	}
	err = 0;
	__cpu_stop_queue_work(stopper1, work1, &wakeq);
	__cpu_stop_queue_work(stopper2, work2, &wakeq);
unlock:
	raw_spin_unlock(&stopper2->lock);
	raw_spin_unlock_irq(&stopper1->lock);
	if (unlikely(err == -EDEADLK)) {
		preempt_enable();
		while (READ_ONCE(stop_cpus_in_progress))
			cpu_relax();
		goto retry;
	}
	wake_up_q(&wakeq);
	preempt_enable();
	return err;
}

static int cpu_stop_should_run(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&stopper->lock, flags);
	int run = !list_empty(&stopper->works);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

static void cpu_stopper_thread(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	struct cpu_stop_work *work;

	for (;;) {
		work = nullptr;
		raw_spin_lock_irq(&stopper->lock);
		if (!list_empty(&stopper->works)) {
			work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
			list_del_init(&work->list);
		}
		raw_spin_unlock_irq(&stopper->lock);
		if (!work)
			return;

		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		struct cpu_stop_done *done = work->done;
		int ret;

		stopper->caller = work->caller;
		stopper->fn = fn;
		preempt_count_add(1);
		ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		preempt_count_sub(1);
		stopper->fn = nullptr;
		stopper->caller = 0;
		WARN_ONCE(preempt_count(), "cpu_stop: %ps(%p) leaked preempt count\n", (void *)fn, arg);
	}
}

static void cpu_stop_create(unsigned int cpu)
{
	sched_set_stop_task((int)cpu, per_cpu(cpu_stopper, cpu).thread);
}

static void cpu_stop_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	WARN_ON(!list_empty(&stopper->works));
}

static struct smp_hotplug_thread cpu_stop_threads = {
	.store = nullptr,
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.setup = nullptr,
	.park = cpu_stop_park,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

extern "C" {

int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work = {{}, fn, _RET_IP_, arg, &done};

	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	might_resched(); // lets the stopper run at once when cpu is this CPU
	wait_for_completion(&done.completion);
	return done.ret;
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf)
{
	*work_buf = (struct cpu_stop_work){{}, fn, _RET_IP_, arg, nullptr};
	return cpu_stop_queue_work(cpu, work_buf);
}

int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work1, work2;
	struct multi_stop_data msdata = {fn, arg, 2, cpumask_of(cpu1), MULTI_STOP_NONE, ATOMIC_INIT(0)};

	work1 = work2 = (struct cpu_stop_work){{}, multi_cpu_stop, _RET_IP_, &msdata, &done};
	cpu_stop_init_done(&done, 2);
	set_state(&msdata, MULTI_STOP_PREPARE);

	if (cpu1 > cpu2) {
		unsigned int t = cpu1;
		cpu1 = cpu2;
		cpu2 = t;
	}
	if (cpu_stop_queue_two_works(cpu1, &work1, cpu2, &work2))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {fn, data, num_online_cpus(), cpus, MULTI_STOP_NONE, ATOMIC_INIT(0)};

	if (!stop_machine_initialized) {
		// Before the stopper threads exist only one CPU runs.
		unsigned long flags;
		WARN_ON_ONCE(msdata.num_threads != 1);
		local_irq_save(flags);
		int ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}
	set_state(&msdata, MULTI_STOP_PREPARE);
	return stop_cpus(cpu_online_mask, multi_cpu_stop, &msdata);
}

int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	cpus_read_lock();
	int ret = stop_machine_cpuslocked(fn, data, cpus);
	cpus_read_unlock();
	return ret;
}

int stop_core_cpuslocked(unsigned int cpu, cpu_stop_fn_t fn, void *data)
{
	const struct cpumask *smt_mask = topology_sibling_cpumask(cpu);
	struct multi_stop_data msdata = {fn, data, cpumask_weight(smt_mask), smt_mask, MULTI_STOP_NONE,
					 ATOMIC_INIT(0)};

	set_state(&msdata, MULTI_STOP_PREPARE);
	return stop_cpus(smt_mask, multi_cpu_stop, &msdata);
}

int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {fn, data, cpumask_weight(cpu_active_mask) + 1, cpus, MULTI_STOP_NONE,
					 ATOMIC_INIT(0)};
	struct cpu_stop_done done;
	int ret;

	BUG_ON(cpu_active(raw_smp_processor_id()));
	// This CPU may not sleep yet.
	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();

	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_init_done(&done, num_active_cpus());
	queue_stop_cpus_work(cpu_active_mask, multi_cpu_stop, &msdata, &done);
	ret = multi_cpu_stop(&msdata);
	while (!completion_done(&done.completion))
		cpu_relax();
	mutex_unlock(&stop_cpus_mutex);
	return ret ?: done.ret;
}

void stop_machine_park(int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, (unsigned int)cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&stopper->lock, flags);
	stopper->enabled = false;
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	kthread_park(stopper->thread);
}

void stop_machine_unpark(int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, (unsigned int)cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&stopper->lock, flags);
	stopper->enabled = true;
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	kthread_unpark(stopper->thread);
}

void print_stop_info(const char *log_lvl, struct task_struct *task)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, task_cpu(task));
	if (task != stopper->thread)
		return;
	printk("%sStopper: %pS <- %pS\n", log_lvl, (void *)stopper->fn, (void *)stopper->caller);
}

// Early initcall: the stopper threads. Failing to create them is fatal.
int cpu_stop_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
		raw_spin_lock_init(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
	}
	cpu_stop_threads.store = &cpu_stopper.thread;
	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark((int)smp_processor_id());
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);

} // extern "C"
