// Per-CPU reader-writer semaphores. The reader's increment, barrier and
// test of block pair with the writer's exchange of block and its sum of
// the counters: either the writer sees the reader counted and waits, or
// the reader sees block and backs out. Blocked readers and writers queue
// on waiters, whose wake function hands the semaphore over.
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/percpu-rwsem.h>
#include <orvek/trace/lock.h>

extern "C" int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	sem->read_count = alloc_percpu(unsigned int);
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss);
	sem->writer.task = nullptr;
	init_waitqueue_head(&sem->waiters);
	atomic_set(&sem->block, 0);
	return 0;
}

// Safe on a zero-filled semaphore that was never initialised.
extern "C" void percpu_free_rwsem(struct percpu_rw_semaphore *sem)
{
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

// Preemption disabled.
static bool __percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	__this_cpu_inc(*sem->read_count);
	smp_mb();
	if (likely(!atomic_read_acquire(&sem->block)))
		return true;
	__this_cpu_dec(*sem->read_count);
	// The writer may be summing the counters; let it sum again.
	rcuwait_wake_up(&sem->writer);
	return false;
}

static inline bool __percpu_down_write_trylock(struct percpu_rw_semaphore *sem)
{
	if (atomic_read(&sem->block))
		return false;
	return atomic_xchg(&sem->block, 1) == 0;
}

static bool __percpu_rwsem_trylock(struct percpu_rw_semaphore *sem, bool reader)
{
	if (reader) {
		preempt_disable();
		bool ret = __percpu_down_read_trylock(sem);
		preempt_enable();
		return ret;
	}
	return __percpu_down_write_trylock(sem);
}

// Under the waiters lock, once per exclusive entry from the head: takes
// the semaphore for the waiter, so it is handed over rather than only
// signalled. Consecutive readers are all granted; one writer ends the pass.
static int percpu_rwsem_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	bool reader = wq_entry->flags & WQ_FLAG_CUSTOM;
	struct percpu_rw_semaphore *sem = (struct percpu_rw_semaphore *)key;
	struct task_struct *p;
	(void)mode;
	(void)wake_flags;

	if (!__percpu_rwsem_trylock(sem, reader))
		return 1;
	p = (struct task_struct *)wq_entry->priv;
	get_task_struct(p);
	list_del_init(&wq_entry->entry);
	smp_store_release(&wq_entry->priv, (void *)nullptr);
	wake_up_process(p);
	put_task_struct(p);
	return !reader;
}

static void percpu_rwsem_wait(struct percpu_rw_semaphore *sem, bool reader)
{
	struct wait_queue_entry wq_entry = {0, current, percpu_rwsem_wake_function, LIST_HEAD_INIT(wq_entry.entry)};
	bool wait;

	spin_lock_irq(&sem->waiters.lock);
	wait = !__percpu_rwsem_trylock(sem, reader);
	if (wait) {
		wq_entry.flags |= WQ_FLAG_EXCLUSIVE | (reader ? WQ_FLAG_CUSTOM : 0);
		list_add_tail(&wq_entry.entry, &sem->waiters.head);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!smp_load_acquire(&wq_entry.priv))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

extern "C" bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only)
{
	if (likely(__percpu_down_read_trylock(sem)))
		return true;
	if (try_only)
		return false;
	trace_contention_begin(sem, LCB_F_PERCPU | LCB_F_READ);
	preempt_enable();
	percpu_rwsem_wait(sem, true);
	preempt_disable();
	trace_contention_end(sem, 0);
	return true;
}

static unsigned int read_count_sum(struct percpu_rw_semaphore *sem)
{
	unsigned int sum = 0, cpu;
	for_each_possible_cpu(cpu)
		sum += *per_cpu_ptr(sem->read_count, cpu);
	return sum;
}

static bool readers_active_check(struct percpu_rw_semaphore *sem)
{
	if (read_count_sum(sem) != 0)
		return false;
	smp_mb();
	return true;
}

extern "C" void percpu_down_write(struct percpu_rw_semaphore *sem)
{
	might_sleep();
	trace_contention_begin(sem, LCB_F_PERCPU | LCB_F_WRITE);

	// From here on readers take the slow path.
	rcu_sync_enter(&sem->rss);
	if (!__percpu_down_write_trylock(sem))
		percpu_rwsem_wait(sem, false);

	// block is set: new readers stay out; wait for the counted ones.
	rcu_assign_pointer(sem->writer.task, current);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (readers_active_check(sem))
			break;
		schedule();
	}
	finish_rcuwait(&sem->writer);
	trace_contention_end(sem, 0);
}

extern "C" void percpu_up_write(struct percpu_rw_semaphore *sem)
{
	atomic_set_release(&sem->block, 0);
	__wake_up(&sem->waiters, TASK_NORMAL, 1, sem);
	// Readers return to the fast path only after a grace period, so that
	// readers arriving meanwhile are ordered after this writer.
	rcu_sync_exit(&sem->rss);
}

extern "C" bool percpu_is_read_locked(struct percpu_rw_semaphore *sem)
{
	return read_count_sum(sem) && !atomic_read(&sem->block);
}
