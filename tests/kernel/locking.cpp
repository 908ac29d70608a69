// Spinlocks and reader-writer spinlocks on one CPU: the entry families'
// preemption, interrupt and bottom-half rules, trylock failures, the slow
// path's entry cases with the test-and-set fallback forced off and on,
// and the lock-text region.
#include <arch/io.h>
#include <arch/qspinlock.h>
#include <arch/setup.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/errno.h>
#include <orvek/mutex.h>
#include <orvek/rwsem.h>
#include <orvek/semaphore.h>
#include <orvek/cpumask.h>
#include <orvek/irq_work.h>
#include <orvek/smp.h>
#include <orvek/stop_machine.h>
#include <orvek/sched.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/spinlock.h>

#include "../../kernel/locking/mcs_spinlock.h"

// Interrupts are enabled only with both 8259s masked: nothing has set up
// the interrupt controllers yet, and firmware leaves its timer running.
struct pic_masked_irqs_on {
	u8 m1, m2;
	pic_masked_irqs_on()
	{
		m1 = inb(0x21);
		m2 = inb(0xa1);
		outb(0xff, 0x21);
		outb(0xff, 0xa1);
	}
	~pic_masked_irqs_on()
	{
		local_irq_disable();
		outb(m2, 0xa1);
		outb(m1, 0x21);
	}
};

struct spin_family {
	const char *name;
	unsigned long (*lock)(raw_spinlock_t *l);
	void (*unlock)(raw_spinlock_t *l, unsigned long flags);
	int held_count;	   // preemption-count increase while held
	bool irqs_off_held;  // interrupts disabled while held
};

static const struct spin_family spin_families[] = {
	{"plain", [](raw_spinlock_t *l) { _raw_spin_lock(l); return 0UL; },
	 [](raw_spinlock_t *l, unsigned long) { _raw_spin_unlock(l); }, 1, false},
	{"bh", [](raw_spinlock_t *l) { _raw_spin_lock_bh(l); return 0UL; },
	 [](raw_spinlock_t *l, unsigned long) { _raw_spin_unlock_bh(l); }, 0x201, false},
	{"irq", [](raw_spinlock_t *l) { _raw_spin_lock_irq(l); return 0UL; },
	 [](raw_spinlock_t *l, unsigned long) { _raw_spin_unlock_irq(l); }, 1, true},
	{"irqsave", [](raw_spinlock_t *l) { return _raw_spin_lock_irqsave(l); },
	 [](raw_spinlock_t *l, unsigned long f) { _raw_spin_unlock_irqrestore(l, f); }, 1, true},
	{"trylock", [](raw_spinlock_t *l) { return (unsigned long)_raw_spin_trylock(l); },
	 [](raw_spinlock_t *l, unsigned long) { _raw_spin_unlock(l); }, 1, false},
	{"trylock_bh", [](raw_spinlock_t *l) { return (unsigned long)_raw_spin_trylock_bh(l); },
	 [](raw_spinlock_t *l, unsigned long) { _raw_spin_unlock_bh(l); }, 0x201, false},
};

KTEST(locking, spin_entry_families)
{
	pic_masked_irqs_on irqs;
	DEFINE_RAW_SPINLOCK(l);

	local_irq_enable();
	for (const struct spin_family &f : spin_families) {
		int pc = preempt_count();
		unsigned long flags = f.lock(&l);
		if (!__builtin_strncmp(f.name, "trylock", 7))
			KT_EXPECT_EQ(flags, 1);
		KT_EXPECT_EQ(atomic_read(&l.raw_lock.val), 1);
		KT_EXPECT_EQ(preempt_count() - pc, f.held_count);
		KT_EXPECT_EQ(irqs_disabled(), f.irqs_off_held);
		f.unlock(&l, flags);
		KT_EXPECT_EQ(atomic_read(&l.raw_lock.val), 0);
		KT_EXPECT_EQ(preempt_count(), pc);
		if (irqs_disabled())
			ktest_fail(t, __FILE__, __LINE__, "%s: interrupts left disabled", f.name);
	}
}

KTEST(locking, trylock_on_held_lock_keeps_counts)
{
	DEFINE_RAW_SPINLOCK(l);
	DEFINE_SPINLOCK(s);

	raw_spin_lock(&l);
	int pc = preempt_count();
	KT_EXPECT_EQ(_raw_spin_trylock(&l), 0);
	KT_EXPECT_EQ(preempt_count(), pc);
	KT_EXPECT_EQ(_raw_spin_trylock_bh(&l), 0);
	KT_EXPECT_EQ(preempt_count(), pc);
	raw_spin_unlock(&l);

	spin_lock(&s);
	KT_EXPECT(!spin_trylock(&s));
	KT_EXPECT(spin_is_locked(&s));
	spin_unlock(&s);
	KT_EXPECT(!spin_is_locked(&s));
	KT_EXPECT_EQ(preempt_count(), pc - 1);
}

KTEST(locking, irqrestore_keeps_disabled_interrupts_off)
{
	DEFINE_SPINLOCK(s);
	unsigned long outer, inner;

	local_irq_save(outer);
	spin_lock_irqsave(&s, inner);
	KT_EXPECT(irqs_disabled_flags(inner));
	spin_unlock_irqrestore(&s, inner);
	KT_EXPECT(irqs_disabled());

	// Nested save/restore on two locks restores the outer state only at
	// the outer release.
	pic_masked_irqs_on irqs;
	local_irq_enable();
	DEFINE_SPINLOCK(s2);
	unsigned long f1, f2;
	spin_lock_irqsave(&s, f1);
	spin_lock_irqsave(&s2, f2);
	spin_unlock_irqrestore(&s2, f2);
	KT_EXPECT(irqs_disabled());
	spin_unlock_irqrestore(&s, f1);
	KT_EXPECT(!irqs_disabled());
	local_irq_restore(outer);
}

KTEST(locking, rwlock_fast_paths)
{
	DEFINE_RWLOCK(rw);
	int pc = preempt_count();

	read_lock(&rw);
	read_lock(&rw);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0x400);
	KT_EXPECT(!write_trylock(&rw));
	KT_EXPECT(read_trylock(&rw));
	KT_EXPECT_EQ(preempt_count() - pc, 3);
	read_unlock(&rw);
	read_unlock(&rw);
	read_unlock(&rw);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0);

	write_lock(&rw);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0xff);
	KT_EXPECT(!read_trylock(&rw));
	KT_EXPECT(!write_trylock(&rw));
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0xff);
	KT_EXPECT_EQ(preempt_count() - pc, 1);
	write_unlock(&rw);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0);

	// A waiting writer (0x100) makes read_trylock fail without a trace.
	atomic_set(&rw.raw_lock.cnts, 0x100);
	KT_EXPECT(!read_trylock(&rw));
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0x100);
	atomic_set(&rw.raw_lock.cnts, 0);

	unsigned long flags;
	write_lock_irqsave(&rw, flags);
	KT_EXPECT(irqs_disabled());
	write_unlock_irqrestore(&rw, flags);
	write_lock_bh(&rw);
	KT_EXPECT_EQ(preempt_count() - pc, 0x201);
	write_unlock_bh(&rw);
	read_lock_bh(&rw);
	KT_EXPECT_EQ(preempt_count() - pc, 0x201);
	read_unlock_bh(&rw);
	KT_EXPECT_EQ(preempt_count(), pc);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0);
}

// A reader in interrupt context is let in past a waiting writer (it
// waits only for an active writer).
KTEST(locking, rwlock_interrupt_reader_bypasses_waiting_writer)
{
	DEFINE_RWLOCK(rw);

	read_lock(&rw);
	atomic_or(0x100, &rw.raw_lock.cnts);
	preempt_count_add(HARDIRQ_OFFSET);
	read_lock(&rw);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0x100 + 0x400);
	read_unlock(&rw);
	preempt_count_sub(HARDIRQ_OFFSET);
	atomic_andnot(0x100, &rw.raw_lock.cnts);
	read_unlock(&rw);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0);
}

// The slow path's single-CPU entries: a free word reached with the value
// a failed fast path could have seen. The queued path runs with the
// test-and-set fallback forced off, as on bare metal.
KTEST(locking, slowpath_entries_on_one_cpu)
{
	bool key = static_key_enabled(&virt_spin_lock_key);
	struct qspinlock q = {};
	struct mcs_spinlock *n0 = this_cpu_ptr(&qnodes[0].mcs);
	static const struct {
		bool virt;
		u32 seen;	     // the value the failed fast path returned
		int nesting;	     // this CPU's nodes already in use
	} cases[] = {
		{false, 0x001, 0},    // holder left: pending path
		{false, 0x100, 0},    // pending waiter vanished: bounded wait, then pending path
		{false, 0x40101, 0},  // a queue existed: queue, trylock before linking
		{false, 0x40101, 3},  // last node
		{false, 0x40101, 4},  // fifth level: trylock loop without a node
		{true, 0x001, 0},     // guest: test-and-set
	};

	preempt_disable();
	for (const auto &c : cases) {
		virt_spin_lock_key_set(c.virt);
		n0->count = c.nesting;
		atomic_set(&q.val, 0);
		native_queued_spin_lock_slowpath(&q, c.seen);
		KT_EXPECT_EQ(atomic_read(&q.val), 1);
		KT_EXPECT_EQ(n0->count, c.nesting);
		native_queued_spin_unlock(&q);
		KT_EXPECT_EQ(atomic_read(&q.val), 0);
	}
	n0->count = 0;
	virt_spin_lock_key_set(key);
	preempt_enable();
}

KTEST(locking, lock_text_region)
{
	KT_EXPECT(in_lock_functions((unsigned long)_raw_spin_lock));
	KT_EXPECT(in_lock_functions((unsigned long)_raw_write_unlock_bh));
	KT_EXPECT(in_lock_functions((unsigned long)native_queued_spin_lock_slowpath));
	KT_EXPECT(in_lock_functions((unsigned long)queued_read_lock_slowpath));
	KT_EXPECT(!in_lock_functions((unsigned long)in_lock_functions));
	KT_EXPECT(!in_lock_functions((unsigned long)__lock_text_end));
}

// The fallback switch follows the boot CPU's hypervisor bit.
KTEST(locking, virt_spin_lock_key_follows_hypervisor_bit)
{
	bool guest = boot_cpu_data.x86_capability[2] & (1u << 31);
	printk(KERN_INFO "locking: hypervisor bit %d, test-and-set fallback %s\n", guest,
	       static_key_enabled(&virt_spin_lock_key) ? "on" : "off");
	KT_EXPECT_EQ(static_key_enabled(&virt_spin_lock_key), guest);
}

// Mutex fast paths with the boot task as owner; contention needs the
// scheduler and other CPUs.
KTEST(locking, mutex_fast_paths)
{
	DEFINE_MUTEX(m);
	int pc = preempt_count();

	mutex_lock(&m);
	KT_EXPECT_EQ(atomic_long_read(&m.owner), (long)current);
	KT_EXPECT(!mutex_trylock(&m));
	mutex_unlock(&m);
	KT_EXPECT(!mutex_is_locked(&m));
	KT_EXPECT_EQ(mutex_lock_interruptible(&m), 0);
	mutex_unlock(&m);
	KT_EXPECT_EQ(mutex_lock_killable(&m), 0);
	mutex_unlock(&m);
	KT_EXPECT(mutex_trylock(&m));
	mutex_unlock(&m);
	KT_EXPECT_EQ(atomic_long_read(&m.owner), 0);
	KT_EXPECT_EQ(preempt_count(), pc);

	atomic_t cnt = ATOMIC_INIT(1);
	KT_EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 1);
	KT_EXPECT(mutex_is_locked(&m));
	mutex_unlock(&m);
}

// Counting semaphores without sleeping: an empty one refuses trylock and
// a zero time-out, and stays empty.
KTEST(locking, semaphore_without_sleeping)
{
	DEFINE_SEMAPHORE(s, 2);
	down(&s);
	KT_EXPECT_EQ(down_trylock(&s), 0);
	KT_EXPECT_EQ(s.count, 0);
	KT_EXPECT_EQ(down_trylock(&s), 1);
	KT_EXPECT_EQ(s.count, 0);
	KT_EXPECT_EQ(down_timeout(&s, 0), -ETIME);
	KT_EXPECT_EQ(s.count, 0);
	up(&s);
	KT_EXPECT_EQ(down_killable(&s), 0);
	up(&s);
	up(&s);
	KT_EXPECT_EQ(s.count, 2);
}

KTEST(locking, rwsem_fast_paths)
{
	DECLARE_RWSEM(sem);
	int pc = preempt_count();

	down_read(&sem);
	down_read(&sem);
	KT_EXPECT_EQ(atomic_long_read(&sem.count), 0x200);
	KT_EXPECT(!down_write_trylock(&sem));
	up_read(&sem);
	up_read(&sem);
	down_write(&sem);
	KT_EXPECT_EQ(atomic_long_read(&sem.count), 1);
	KT_EXPECT_EQ(atomic_long_read(&sem.owner), (long)current);
	KT_EXPECT(!down_read_trylock(&sem));
	downgrade_write(&sem);
	KT_EXPECT_EQ(atomic_long_read(&sem.count), 0x100);
	KT_EXPECT(down_read_trylock(&sem));
	up_read(&sem);
	up_read(&sem);
	KT_EXPECT_EQ(down_write_killable(&sem), 0);
	up_write(&sem);
	KT_EXPECT_EQ(down_read_killable(&sem), 0);
	up_read(&sem);
	KT_EXPECT_EQ(atomic_long_read(&sem.count), 0);
	KT_EXPECT_EQ(preempt_count(), pc);
}

// ---- cross-CPU calls, the stopper and IRQ work on one CPU ----

static void note_call(void *info)
{
	int *n = (int *)info;
	n[0]++;
	n[1] = irqs_disabled();
}

KTEST(locking, smp_call_function_single_local_and_offline)
{
	int seen[2] = {0, 0};
	pic_masked_irqs_on irqs; // callers have interrupts enabled
	local_irq_enable();

	KT_EXPECT_EQ(nr_cpu_ids, cpumask_last(cpu_possible_mask) + 1);
	KT_EXPECT_EQ(smp_call_function_single((int)smp_processor_id(), note_call, seen, 1), 0);
	KT_EXPECT_EQ(seen[0], 1);
	KT_EXPECT_EQ(seen[1], 1);
	KT_EXPECT_EQ(smp_call_function_single((int)smp_processor_id(), note_call, seen, 0), 0);
	KT_EXPECT_EQ(seen[0], 2);

	const int offline[] = {(int)nr_cpu_ids, (int)nr_cpu_ids + 4, 8191, 9000};
	for (int cpu : offline) {
		KT_EXPECT_EQ(smp_call_function_single(cpu, note_call, seen, 1), -ENXIO);
		call_single_data_t csd = CSD_INIT(note_call, seen);
		KT_EXPECT_EQ(smp_call_function_single_async(cpu, &csd), -ENXIO);
		KT_EXPECT_EQ(csd.node.u_flags, 0);
	}
	KT_EXPECT_EQ(seen[0], 2);

	// Only the caller in the mask: no local call without run-local.
	smp_call_function_many(cpumask_of(smp_processor_id()), note_call, seen, true);
	KT_EXPECT_EQ(seen[0], 2);
	on_each_cpu_cond_mask([](int, void *) { return false; }, note_call, seen, true, cpu_online_mask);
	KT_EXPECT_EQ(seen[0], 2);
	on_each_cpu_mask(cpumask_of(smp_processor_id()), note_call, seen, 1);
	KT_EXPECT_EQ(seen[0], 3);
	KT_EXPECT_EQ(smp_call_function_any(cpu_online_mask, note_call, seen, 1), 0);
	KT_EXPECT_EQ(seen[0], 4);
}

static int call_on_cpu_fn(void *arg)
{
	// A worker of the target CPU, in process context.
	*(int *)arg = in_task() && !irqs_disabled() ? (int)raw_smp_processor_id() : -1;
	return 7;
}

KTEST(locking, smp_call_on_cpu_runs_in_a_worker_of_that_cpu)
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		int where = -2;
		KT_EXPECT_EQ(smp_call_on_cpu(cpu, call_on_cpu_fn, &where, false), 7);
		KT_EXPECT_EQ(where, (int)cpu);
	}
	int where = -2;
	KT_EXPECT_EQ(smp_call_on_cpu(nr_cpu_ids, call_on_cpu_fn, &where, true), -ENXIO);
	KT_EXPECT_EQ(where, -2);
}

static int stop_fn(void *arg)
{
	int *n = (int *)arg;
	n[0]++;
	n[1] = irqs_disabled();
	return 7;
}

// The stopper threads run from the early initcalls on: stop_machine runs
// the function once with interrupts off, and a stop on one CPU runs it
// on that CPU's stopper and returns its result.
KTEST(locking, stop_machine_and_the_stopper_threads)
{
	int seen[2] = {0, 0};
	KT_EXPECT_EQ(stop_machine(stop_fn, seen, nullptr), 7);
	KT_EXPECT_EQ(seen[0], 1);
	KT_EXPECT_EQ(seen[1], 1);
	KT_EXPECT_EQ(stop_one_cpu(smp_processor_id(), stop_fn, seen), 7);
	KT_EXPECT_EQ(seen[0], 2);
}

static int irq_work_runs;
static bool irq_work_requeue;

static void count_irq_work(struct irq_work *w)
{
	irq_work_runs++;
	if (irq_work_requeue) {
		irq_work_requeue = false;
		if (!irq_work_queue(w))
			irq_work_runs += 100;
	}
}

KTEST(locking, irq_work_queued_twice_runs_once)
{
	static DEFINE_IRQ_WORK(w, count_irq_work);
	unsigned long flags, outer;

	// With the IRQ-work self-interrupt, interrupts stay off so that the
	// runs below are the explicit ones; the interrupt then finds nothing.
	local_irq_save(outer);
	irq_work_runs = 0;
	KT_EXPECT(irq_work_queue(&w));
	KT_EXPECT(!irq_work_queue(&w));
	KT_EXPECT(irq_work_is_pending(&w));
	// Only without a self-interrupt must the tick run the work.
	KT_EXPECT_EQ(irq_work_needs_cpu(), !arch_irq_work_has_interrupt());
	local_irq_save(flags);
	irq_work_run();
	local_irq_restore(flags);
	KT_EXPECT_EQ(irq_work_runs, 1);
	KT_EXPECT(!irq_work_is_busy(&w));
	KT_EXPECT(!irq_work_needs_cpu());

	// Queued again from its own callback: runs once more.
	irq_work_requeue = true;
	KT_EXPECT(irq_work_queue_on(&w, (int)smp_processor_id()));
	local_irq_save(flags);
	irq_work_run();
	KT_EXPECT_EQ(irq_work_runs, 2);
	KT_EXPECT(irq_work_is_pending(&w));
	irq_work_run();
	local_irq_restore(flags);
	KT_EXPECT_EQ(irq_work_runs, 3);
	KT_EXPECT(!irq_work_is_busy(&w));
	local_irq_restore(outer);
	KT_EXPECT_EQ(irq_work_runs, 3);
}

static int (*boot_option(const char *name))(char *)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (p->early && !__builtin_strcmp(p->str, name))
			return p->setup_func;
	return nullptr;
}

// "nr_cpus" lowers nr_cpu_ids only to a positive number below it;
// "maxcpus" keeps its value when the number does not parse.
KTEST(locking, cpu_count_boot_options)
{
	int (*nr_cpus)(char *) = boot_option("nr_cpus");
	int (*max_cpus)(char *) = boot_option("maxcpus");
	unsigned int saved_ids = nr_cpu_ids, saved_max = setup_max_cpus;
	static const struct {
		const char *val;
		unsigned int ids;
	} nr_cases[] = {{"4", 4}, {"8", 8}, {"9", 8}, {"0", 8}, {"-1", 8}, {"x", 8}};

	KT_EXPECT(nr_cpus && max_cpus && boot_option("nosmp"));
	if (!nr_cpus || !max_cpus)
		return;
	for (const auto &c : nr_cases) {
		char buf[8];
		__builtin_strcpy(buf, c.val);
		nr_cpu_ids = 8;
		nr_cpus(buf);
		if (nr_cpu_ids != c.ids)
			ktest_fail(t, __FILE__, __LINE__, "nr_cpus=%s: nr_cpu_ids %u, expected %u", c.val, nr_cpu_ids,
				   c.ids);
	}
	char three[] = "3", junk[] = "abc", zero[] = "0";
	max_cpus(three);
	KT_EXPECT_EQ(setup_max_cpus, 3);
	max_cpus(junk);
	KT_EXPECT_EQ(setup_max_cpus, 3);
	max_cpus(zero);
	KT_EXPECT_EQ(setup_max_cpus, 0);
	nr_cpu_ids = saved_ids;
	setup_max_cpus = saved_max;
}
