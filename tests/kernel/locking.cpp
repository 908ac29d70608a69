// Spinlocks and reader-writer spinlocks: the entry families'
// preemption, interrupt and bottom-half rules, trylock failures, the slow
// path's entry cases with the test-and-set fallback forced off and on,
// and the lock-text region; every lock type under contention between
// tasks on all online CPUs; stops of several CPUs. Boot tests run the
// suite on one, four and eight CPUs.
#include <arch/io.h>
#include <arch/processor.h>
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
#include <orvek/completion.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/kthread.h>
#include <orvek/percpu-rwsem.h>
#include <orvek/rtmutex.h>
#include <orvek/ww_mutex.h>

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
	preempt_disable();
	smp_call_function_many(cpumask_of(smp_processor_id()), note_call, seen, true);
	preempt_enable();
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
static const struct {
	const char *val;
	unsigned int ids;
} nr_cpus_cases[] = {{"4", 4}, {"8", 8}, {"9", 8}, {"0", 8}, {"-1", 8}, {"x", 8}};

struct cpu_option_results {
	int (*nr_cpus)(char *);
	int (*max_cpus)(char *);
	unsigned int ids[ARRAY_SIZE(nr_cpus_cases)];
	unsigned int max[3];
};

// Runs with every other CPU stopped: while nr_cpu_ids holds a trial value
// no CPU may walk a mask bounded by it.
static int parse_cpu_options(void *arg)
{
	struct cpu_option_results *r = (struct cpu_option_results *)arg;
	unsigned int saved_ids = nr_cpu_ids, saved_max = setup_max_cpus;

	for (unsigned int i = 0; i < ARRAY_SIZE(nr_cpus_cases); i++) {
		char buf[8];
		__builtin_strcpy(buf, nr_cpus_cases[i].val);
		nr_cpu_ids = 8;
		r->nr_cpus(buf);
		r->ids[i] = nr_cpu_ids;
	}
	char three[] = "3", junk[] = "abc", zero[] = "0";
	char *max_vals[] = {three, junk, zero};
	for (unsigned int i = 0; i < 3; i++) {
		r->max_cpus(max_vals[i]);
		r->max[i] = setup_max_cpus;
	}
	nr_cpu_ids = saved_ids;
	setup_max_cpus = saved_max;
	return 0;
}

KTEST(locking, cpu_count_boot_options)
{
	struct cpu_option_results r = {boot_option("nr_cpus"), boot_option("maxcpus"), {}, {}};

	KT_EXPECT(r.nr_cpus && r.max_cpus && boot_option("nosmp"));
	if (!r.nr_cpus || !r.max_cpus)
		return;
	KT_EXPECT_EQ(stop_machine(parse_cpu_options, &r, nullptr), 0);
	for (unsigned int i = 0; i < ARRAY_SIZE(nr_cpus_cases); i++)
		if (r.ids[i] != nr_cpus_cases[i].ids)
			ktest_fail(t, __FILE__, __LINE__, "nr_cpus=%s: nr_cpu_ids %u, expected %u",
				   nr_cpus_cases[i].val, r.ids[i], nr_cpus_cases[i].ids);
	KT_EXPECT_EQ(r.max[0], 3);
	KT_EXPECT_EQ(r.max[1], 3); // a value that does not parse is ignored
	KT_EXPECT_EQ(r.max[2], 0);
}

// ---- contention: tasks on every online CPU, two per CPU ----

namespace {

// A writer stores a, works, then stores b: a reader that is not excluded
// sees them differ, and a writer that is not excluded loses an update.
struct guarded_record {
	unsigned long a, b;
};

struct contention_kind {
	const char *name;
	void (*lock)(bool write);
	void (*unlock)(bool write);
	unsigned int write_every;  // 1: every round writes; else one round in n
	bool queued;		   // the queued path forced, as on bare metal
};

DEFINE_SPINLOCK(c_spin);
DEFINE_RWLOCK(c_rw);
DEFINE_MUTEX(c_mutex);
DECLARE_RWSEM(c_rwsem);
DEFINE_SEMAPHORE(c_sem, 1);
DEFINE_RT_MUTEX(c_rt);
struct percpu_rw_semaphore c_pcpu_rwsem;

// Under a hypervisor the spinlocks boot with the test-and-set fallback;
// the spinning kinds also run with the queued path forced. Percpu-rwsem
// writers wait for a grace period: they are kept rare.
const struct contention_kind contention_kinds[] = {
	{"spinlock", [](bool) { spin_lock(&c_spin); }, [](bool) { spin_unlock(&c_spin); }, 1, false},
	{"spinlock, queued", [](bool) { spin_lock(&c_spin); }, [](bool) { spin_unlock(&c_spin); }, 1, true},
	{"spinlock_irq, queued", [](bool) { spin_lock_irq(&c_spin); }, [](bool) { spin_unlock_irq(&c_spin); }, 1,
	 true},
	{"rwlock", [](bool w) { w ? write_lock(&c_rw) : read_lock(&c_rw); },
	 [](bool w) { w ? write_unlock(&c_rw) : read_unlock(&c_rw); }, 4, false},
	{"rwlock, queued", [](bool w) { w ? write_lock(&c_rw) : read_lock(&c_rw); },
	 [](bool w) { w ? write_unlock(&c_rw) : read_unlock(&c_rw); }, 4, true},
	{"mutex", [](bool) { mutex_lock(&c_mutex); }, [](bool) { mutex_unlock(&c_mutex); }, 1, false},
	{"rwsem", [](bool w) { w ? down_write(&c_rwsem) : down_read(&c_rwsem); },
	 [](bool w) { w ? up_write(&c_rwsem) : up_read(&c_rwsem); }, 4, false},
	{"semaphore", [](bool) { down(&c_sem); }, [](bool) { up(&c_sem); }, 1, false},
	{"rt_mutex", [](bool) { rt_mutex_lock(&c_rt); }, [](bool) { rt_mutex_unlock(&c_rt); }, 1, false},
	{"percpu_rwsem", [](bool w) { w ? percpu_down_write(&c_pcpu_rwsem) : percpu_down_read(&c_pcpu_rwsem); },
	 [](bool w) { w ? percpu_up_write(&c_pcpu_rwsem) : percpu_up_read(&c_pcpu_rwsem); }, 32, false},
};

constexpr unsigned int contention_rounds = 600;
constexpr unsigned int max_contenders = 16;

struct contention_run {
	const struct contention_kind *kind;
	struct guarded_record rec;
	atomic_t torn;	   // reads that saw a half-written record
	atomic_t running;  // contenders not yet finished
	struct completion done;
	// ww_mutex runs: the pair and its class
	struct ww_class *ww;
	struct ww_mutex *pair;
	atomic_t backoffs;  // -EDEADLK answers
	atomic_t bad_answers;
};

struct contention_run crun;

void finish_contender()
{
	if (atomic_dec_and_test(&crun.running))
		complete(&crun.done);
	while (!kthread_should_stop())
		msleep(1);
}

// Work between the read and each store: writers that are not excluded
// overwrite each other's increments.
void write_record()
{
	unsigned long v = READ_ONCE(crun.rec.a);
	for (int j = 0; j < 10; j++)
		cpu_relax();
	WRITE_ONCE(crun.rec.a, v + 1);
	for (int j = 0; j < 10; j++)
		cpu_relax();
	WRITE_ONCE(crun.rec.b, v + 1);
}

int contend(void *arg)
{
	unsigned long id = (unsigned long)arg;
	const struct contention_kind *k = crun.kind;

	for (unsigned int i = 0; i < contention_rounds; i++) {
		bool write = (i + id) % k->write_every == 0;
		k->lock(write);
		if (write) {
			write_record();
		} else {
			unsigned long a = READ_ONCE(crun.rec.a);
			for (int j = 0; j < 20; j++)
				cpu_relax();
			if (READ_ONCE(crun.rec.b) != a)
				atomic_inc(&crun.torn);
		}
		k->unlock(write);
		if (i % 64 == 0)
			cond_resched();
	}
	finish_contender();
	return 0;
}

// Takes both locks of the pair in the order this contender was given,
// backing off on -EDEADLK: releases what it holds, waits for the lock it
// was refused, and starts over holding that one.
void ww_take_pair(struct ww_mutex *order[2], struct ww_acquire_ctx *ctx)
{
	int held = -1;

	for (;;) {
		int i, err = 0;
		for (i = 0; i < 2; i++) {
			if (i == held)
				continue;
			err = ww_mutex_lock(order[i], ctx);
			if (err)
				break;
			// Holding one, give another contender time to take
			// the other, so that the orders really cross.
			for (int j = 0; j < 50; j++)
				cpu_relax();
		}
		if (!err)
			return;
		if (err == -EDEADLK)
			atomic_inc(&crun.backoffs);
		else
			atomic_inc(&crun.bad_answers);
		for (int j = 0; j < 2; j++)
			if (j != i && (j < i || j == held))
				ww_mutex_unlock(order[j]);
		ww_mutex_lock_slow(order[i], ctx);
		held = i;
	}
}

int contend_ww(void *arg)
{
	unsigned long id = (unsigned long)arg;
	struct ww_mutex *order[2] = {&crun.pair[id & 1], &crun.pair[!(id & 1)]};

	for (unsigned int i = 0; i < contention_rounds / 2; i++) {
		struct ww_acquire_ctx ctx;
		ww_acquire_init(&ctx, crun.ww);
		ww_take_pair(order, &ctx);
		ww_acquire_done(&ctx);
		write_record();
		ww_mutex_unlock(order[1]);
		ww_mutex_unlock(order[0]);
		ww_acquire_fini(&ctx);
		if (i % 32 == 0)
			cond_resched();
	}
	finish_contender();
	return 0;
}

// Starts two contenders bound to each online CPU (at most
// max_contenders), waits for all of them and returns how many ran.
unsigned int run_contenders(struct ktest *t, int (*fn)(void *))
{
	struct task_struct *thr[max_contenders];
	unsigned int n = 0, cpu;

	crun.rec = {};
	atomic_set(&crun.torn, 0);
	atomic_set(&crun.backoffs, 0);
	atomic_set(&crun.bad_answers, 0);
	init_completion(&crun.done);
	// Held at one until every contender is started, so none can complete
	// the run early.
	atomic_set(&crun.running, 1);
	for (int round = 0; round < 2; round++) {
		for_each_online_cpu(cpu) {
			if (n == max_contenders)
				break;
			thr[n] = kthread_create_on_cpu(fn, (void *)(unsigned long)n, cpu, "ktest-lock/%u");
			KT_EXPECT(!IS_ERR(thr[n]));
			if (IS_ERR(thr[n]))
				break;
			atomic_inc(&crun.running);
			wake_up_process(thr[n]);
			n++;
		}
	}
	if (atomic_dec_and_test(&crun.running))
		complete(&crun.done);
	wait_for_completion(&crun.done);
	for (unsigned int i = 0; i < n; i++)
		kthread_stop(thr[i]);
	return n;
}

} // namespace

// Every lock type under contention: no update lost, no reader seeing a
// record half written. On one CPU the contenders preempt each other.
KTEST(locking, contention_on_every_lock_type)
{
	static bool pcpu_ready;
	if (!pcpu_ready) {
		KT_EXPECT_EQ(percpu_init_rwsem(&c_pcpu_rwsem), 0);
		pcpu_ready = true;
	}
	bool key = static_key_enabled(&virt_spin_lock_key);
	for (const struct contention_kind &k : contention_kinds) {
		crun.kind = &k;
		// Lockers already spinning either way stay compatible: both
		// ways release by clearing the locked byte.
		virt_spin_lock_key_set(k.queued ? false : key);
		unsigned int n = run_contenders(t, contend);
		virt_spin_lock_key_set(key);
		unsigned long writes = 0;
		for (unsigned long id = 0; id < n; id++)
			for (unsigned int i = 0; i < contention_rounds; i++)
				writes += (i + id) % k.write_every == 0;
		if (crun.rec.a != writes || crun.rec.b != writes || atomic_read(&crun.torn))
			ktest_fail(t, __FILE__, __LINE__, "%s: %u contenders, record %lu/%lu of %lu writes, %d torn reads",
				   k.name, n, crun.rec.a, crun.rec.b, writes, atomic_read(&crun.torn));
	}
}

// Contenders take a pair of wait/wound mutexes in opposite orders: every
// conflict is settled by a back-off, never a deadlock, under both rules.
KTEST(locking, ww_mutex_pairs_in_opposite_orders)
{
	static DEFINE_WD_CLASS(wait_die_class);
	static DEFINE_WW_CLASS(wound_wait_class);
	struct ww_class *classes[] = {&wait_die_class, &wound_wait_class};

	for (struct ww_class *cls : classes) {
		struct ww_mutex pair[2];
		ww_mutex_init(&pair[0], cls);
		ww_mutex_init(&pair[1], cls);
		crun.ww = cls;
		crun.pair = pair;
		unsigned int n = run_contenders(t, contend_ww);
		unsigned long writes = (unsigned long)n * (contention_rounds / 2);
		if (crun.rec.a != writes || crun.rec.b != writes || atomic_read(&crun.bad_answers))
			ktest_fail(t, __FILE__, __LINE__, "%s: record %lu/%lu of %lu writes, %d unexpected answers",
				   cls->is_wait_die ? "wait-die" : "wound-wait", crun.rec.a, crun.rec.b, writes,
				   atomic_read(&crun.bad_answers));
		KT_EXPECT(!ww_mutex_is_locked(&pair[0]) && !ww_mutex_is_locked(&pair[1]));
		printk(KERN_INFO "locking: %s: %u contenders, %d back-offs\n",
		       cls->is_wait_die ? "wait-die" : "wound-wait", n, atomic_read(&crun.backoffs));
	}
}

// ---- stopping several CPUs ----

namespace {

constexpr unsigned int stop_max_cpus = 8;

struct stop_record {
	atomic_t runs[stop_max_cpus];
	atomic_t irqs_on;	// runs that found interrupts enabled
	atomic_t arrived;	// runs that have started
	atomic_t apart;		// runs that never met the others
	int expected;		// runs that must be inside together
};

struct stop_record srec;

// Every CPU named runs this at the same time: each waits (boundedly) for
// the others to arrive before it returns.
int note_stop_run(void *arg)
{
	unsigned int cpu = smp_processor_id();

	if (cpu < stop_max_cpus)
		atomic_inc(&srec.runs[cpu]);
	if (!irqs_disabled())
		atomic_inc(&srec.irqs_on);
	atomic_inc(&srec.arrived);
	unsigned long spins = 0;
	while (atomic_read(&srec.arrived) < srec.expected && ++spins < (1UL << 28))
		cpu_relax();
	if (atomic_read(&srec.arrived) < srec.expected)
		atomic_inc(&srec.apart);
	return (int)(unsigned long)arg;
}

void reset_stop_record(int expected)
{
	for (auto &r : srec.runs)
		atomic_set(&r, 0);
	atomic_set(&srec.irqs_on, 0);
	atomic_set(&srec.arrived, 0);
	atomic_set(&srec.apart, 0);
	srec.expected = expected;
}

} // namespace

// stop_machine with a mask runs the function on exactly the CPUs of the
// mask, all at once and with interrupts off: the first online CPU and
// the last two (three CPUs once four are online).
KTEST(locking, stop_machine_on_a_mask_of_cpus)
{
	static struct cpumask mask;
	unsigned int cpu;

	unsigned int first = cpumask_first(cpu_online_mask), last = cpumask_last(cpu_online_mask);
	unsigned int before_last = first;
	for_each_online_cpu(cpu)
		if (cpu < last)
			before_last = cpu;
	cpumask_clear(&mask);
	cpumask_set_cpu(first, &mask);
	cpumask_set_cpu(before_last, &mask);
	cpumask_set_cpu(last, &mask);
	KT_EXPECT_EQ(cpumask_weight(&mask), num_online_cpus() < 3 ? num_online_cpus() : 3u);
	KT_EXPECT(nr_cpu_ids <= stop_max_cpus);

	reset_stop_record((int)cpumask_weight(&mask));
	KT_EXPECT_EQ(stop_machine(note_stop_run, (void *)0, &mask), 0);
	for_each_online_cpu(cpu)
		if (cpu < stop_max_cpus && atomic_read(&srec.runs[cpu]) != (cpumask_test_cpu(cpu, &mask) ? 1 : 0))
			ktest_fail(t, __FILE__, __LINE__, "CPU %u ran the function %d times", cpu,
				   atomic_read(&srec.runs[cpu]));
	KT_EXPECT_EQ(atomic_read(&srec.irqs_on), 0);
	KT_EXPECT_EQ(atomic_read(&srec.apart), 0);
}

// stop_two_cpus(5, 2, ...) stops both and runs the function once, on
// the first CPU named, although the stoppers are queued in the other
// order. Below six CPUs the last and the first online CPU stand in.
KTEST(locking, stop_two_cpus_runs_on_the_first)
{
	unsigned int cpu1 = 5, cpu2 = 2;

	if (!cpu_online(cpu1) || !cpu_online(cpu2)) {
		cpu1 = cpumask_last(cpu_online_mask);
		cpu2 = cpumask_first(cpu_online_mask);
	}
	if (cpu1 == cpu2)
		return; // one CPU: nothing to pair
	reset_stop_record(1);
	KT_EXPECT_EQ(stop_two_cpus(cpu1, cpu2, note_stop_run, (void *)7), 7);
	for (unsigned int cpu = 0; cpu < stop_max_cpus; cpu++)
		if (atomic_read(&srec.runs[cpu]) != (cpu == cpu1 ? 1 : 0))
			ktest_fail(t, __FILE__, __LINE__, "CPU %u ran the function %d times", cpu,
				   atomic_read(&srec.runs[cpu]));
	KT_EXPECT_EQ(atomic_read(&srec.irqs_on), 0);
}
