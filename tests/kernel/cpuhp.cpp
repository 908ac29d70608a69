// CPU hotplug: registering states and instances, onlining and offlining
// CPUs while others work, cross-CPU calls while CPUs come and go, and
// freezing all secondary CPUs.
#include <arch/smp.h>
#include <arch/tlbflush.h>
#include <orvek/atomic.h>
#include <orvek/cpu.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/list.h>
#include <orvek/mm.h>
#include <orvek/percpu.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/stop_machine.h>
#include <orvek/timer.h>
#include <orvek/vmalloc.h>
#include <orvek/workqueue.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <arch/io.h>
#include <arch/processor.h>
#include <arch/tsc.h>
#include <arch/hpet.h>
#include <orvek/preempt.h>

// ---- registration ----

static int noop_cb(unsigned int)
{
	return 0;
}

// Dynamic online states come from their range, in order, until it is
// exhausted; the slots are free again after removal.
KTEST(cpuhp, dynamic_states_run_out)
{
	int got[CPUHP_AP_ONLINE_DYN_END - CPUHP_AP_ONLINE_DYN + 2];
	int n = 0, last = 0;

	for (;;) {
		int st = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "ktest:dyn", noop_cb, nullptr);
		if (st < 0) {
			KT_EXPECT_EQ(st, -ENOSPC);
			break;
		}
		KT_EXPECT(st >= CPUHP_AP_ONLINE_DYN && st <= CPUHP_AP_ONLINE_DYN_END);
		KT_EXPECT(st > last);
		last = st;
		got[n++] = st;
		if (n >= (int)ARRAY_SIZE(got))
			break;
	}
	KT_EXPECT(n < (int)ARRAY_SIZE(got));
	for (int i = 0; i < n; i++)
		cpuhp_remove_state_nocalls((enum cpuhp_state)got[i]);
	int again = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "ktest:dyn", noop_cb, nullptr);
	KT_EXPECT_EQ(again, n ? got[0] : again);
	if (again > 0)
		cpuhp_remove_state_nocalls((enum cpuhp_state)again);
}

KTEST(cpuhp, fixed_state_twice_and_bad_states)
{
	KT_EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_AP_X86_HPET_ONLINE, "ktest:fixed", noop_cb, nullptr), 0);
	KT_EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_AP_X86_HPET_ONLINE, "ktest:fixed", noop_cb, nullptr), -EBUSY);
	cpuhp_remove_state_nocalls(CPUHP_AP_X86_HPET_ONLINE);
	KT_EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_ONLINE, "ktest:bad", noop_cb, nullptr), -EINVAL);
	KT_EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_OFFLINE, "ktest:bad", noop_cb, nullptr), -EINVAL);
	KT_EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_X86_HPET_ONLINE, nullptr, false, noop_cb, nullptr, false), -EINVAL);
}

struct inst {
	struct hlist_node node;
	int id;
	atomic_t up;
	atomic_t down;
};
static int inst_fail_id;

static int inst_up(unsigned int, struct hlist_node *node)
{
	struct inst *in = container_of(node, struct inst, node);
	if (in->id == inst_fail_id)
		return -EIO;
	atomic_inc(&in->up);
	return 0;
}

static int inst_down(unsigned int, struct hlist_node *node)
{
	struct inst *in = container_of(node, struct inst, node);
	atomic_inc(&in->down);
	return 0;
}

// A CPU coming online runs the startup of every instance; when the third
// instance fails, the two before it are torn down again and the CPU ends
// where it was.
KTEST(cpuhp, multi_instance_failure_undoes_earlier_instances)
{
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return;
	int st = cpuhp_setup_state_multi(CPUHP_AP_ONLINE_DYN, "ktest:multi", inst_up, inst_down);
	KT_EXPECT(st > 0);
	if (st <= 0)
		return;
	static struct inst ins[3];
	// Instances are walked newest first: add 3, 2, 1 so that 1 runs first.
	for (int i = 2; i >= 0; i--) {
		ins[i].id = i + 1;
		atomic_set(&ins[i].up, 0);
		atomic_set(&ins[i].down, 0);
		KT_EXPECT_EQ(__cpuhp_state_add_instance((enum cpuhp_state)st, &ins[i].node, false), 0);
	}
	// Going down tears every instance down once.
	KT_EXPECT_EQ(remove_cpu(cpu), 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(atomic_read(&ins[i].down), 1);
	inst_fail_id = 3;
	KT_EXPECT(add_cpu(cpu) < 0);
	KT_EXPECT(!cpu_online(cpu));
	KT_EXPECT_EQ(atomic_read(&ins[0].up), 1);
	KT_EXPECT_EQ(atomic_read(&ins[1].up), 1);
	KT_EXPECT_EQ(atomic_read(&ins[2].up), 0);
	KT_EXPECT_EQ(atomic_read(&ins[0].down), 2);
	KT_EXPECT_EQ(atomic_read(&ins[1].down), 2);
	KT_EXPECT_EQ(atomic_read(&ins[2].down), 1);
	inst_fail_id = 0;
	KT_EXPECT_EQ(add_cpu(cpu), 0);
	KT_EXPECT(cpu_online(cpu));
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(__cpuhp_state_remove_instance((enum cpuhp_state)st, &ins[i].node, false), 0);
	cpuhp_remove_state_nocalls((enum cpuhp_state)st);
}

// An injected failure at an online state makes onlining return -EAGAIN,
// leaves the CPU where it was and is used up.
KTEST(cpuhp, injected_failure_rolls_back)
{
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return;
	KT_EXPECT_EQ(remove_cpu(cpu), 0);
	KT_EXPECT_EQ(cpuhp_get_state(cpu), CPUHP_OFFLINE);
	cpuhp_set_fail(cpu, CPUHP_AP_SMPBOOT_THREADS);
	KT_EXPECT_EQ(add_cpu(cpu), -EAGAIN);
	KT_EXPECT_EQ(cpuhp_get_fail(cpu), CPUHP_INVALID);
	KT_EXPECT_EQ(cpuhp_get_state(cpu), CPUHP_OFFLINE);
	KT_EXPECT(!cpu_online(cpu));
	KT_EXPECT_EQ(add_cpu(cpu), 0);
	KT_EXPECT_EQ(cpuhp_get_state(cpu), CPUHP_ONLINE);
}

KTEST(cpuhp, last_cpu_and_disabled_hotplug)
{
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	if (cpu >= nr_cpu_ids) {
		KT_EXPECT_EQ(remove_cpu(0), -EBUSY);
		return;
	}
	cpu_hotplug_disable();
	KT_EXPECT_EQ(remove_cpu(cpu), -EBUSY);
	cpu_hotplug_enable();
	KT_EXPECT(cpu_online(cpu));
	KT_EXPECT_EQ(add_cpu(nr_cpu_ids), -EINVAL);
}

// ---- CPUs coming and going under load ----

static atomic_t busy_stop;

static int busy_thread(void *)
{
	while (!kthread_should_stop()) {
		for (int i = 0; i < 1000; i++)
			asm volatile("" ::: "memory");
		cond_resched();
	}
	return 0;
}

struct hp_timer {
	struct timer_list t;
	atomic_t fired;
};
static struct hp_timer hp_timers[8];

static void hp_timer_fn(struct timer_list *t)
{
	struct hp_timer *h = container_of(t, struct hp_timer, t);
	atomic_inc(&h->fired);
	if (!atomic_read(&busy_stop))
		mod_timer(&h->t, jiffies + 1);
}

static DEFINE_PER_CPU(atomic_t, call_hits);

static void count_call(void *)
{
	atomic_inc(this_cpu_ptr(&call_hits));
}

// Every online CPU sends a call to all the others and waits for it; each
// CPU counts the calls it ran. The counters show that every online CPU
// ran every call.
static void cross_calls_round(struct ktest *t)
{
	unsigned int cpu, n = num_online_cpus();
	for_each_online_cpu(cpu)
		atomic_set(per_cpu_ptr(&call_hits, cpu), 0);
	cpus_read_lock();
	for_each_online_cpu(cpu) {
		struct cpumask others;
		cpumask_copy(&others, cpu_online_mask);
		cpumask_clear_cpu(cpu, &others);
		auto send = [](void *arg) -> long {
			preempt_disable();
			smp_call_function_many((struct cpumask *)arg, count_call, nullptr, true);
			preempt_enable();
			return 0;
		};
		work_on_cpu((int)cpu, send, &others);
	}
	for_each_online_cpu(cpu)
		KT_EXPECT_EQ((unsigned int)atomic_read(per_cpu_ptr(&call_hits, cpu)), n - 1);
	cpus_read_unlock();
}

static int stopper_cpu(void *)
{
	return (int)smp_processor_id();
}

// A kernel thread that is not a per-CPU thread but is bound to the CPU
// going down is pushed off it: the dying CPU must not be chosen again as
// its fallback, or the push repeats forever and the CPU never goes down.
KTEST(cpuhp, bound_kthread_leaves_the_dying_cpu)
{
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return;
	struct task_struct *k = kthread_create(busy_thread, nullptr, "ktest-bound");
	KT_EXPECT(!IS_ERR(k));
	if (IS_ERR(k))
		return;
	KT_EXPECT_EQ(set_cpus_allowed_ptr(k, cpumask_of(cpu)), 0);
	wake_up_process(k);
	msleep(10);
	KT_EXPECT_EQ(task_cpu(k), cpu);
	KT_EXPECT_EQ(remove_cpu(cpu), 0);
	KT_EXPECT(task_cpu(k) != cpu);
	KT_EXPECT_EQ(add_cpu(cpu), 0);
	kthread_stop(k);
}

KTEST(cpuhp, offline_online_under_load)
{
	struct task_struct *busy[4];
	unsigned int cpu, nthreads = 0;

	atomic_set(&busy_stop, 0);
	for (unsigned int i = 0; i < ARRAY_SIZE(busy); i++) {
		busy[i] = kthread_run(busy_thread, nullptr, "ktest-busy/%u", i);
		if (!IS_ERR(busy[i]))
			nthreads++;
	}
	for (unsigned int i = 0; i < ARRAY_SIZE(hp_timers); i++) {
		timer_setup(&hp_timers[i].t, hp_timer_fn, 0);
		atomic_set(&hp_timers[i].fired, 0);
	}
	// Arm each timer on a different CPU so that the dying CPU has some.
	for_each_online_cpu(cpu) {
		for (unsigned int i = 0; i < ARRAY_SIZE(hp_timers); i++) {
			if (i % num_online_cpus() == cpu % num_online_cpus()) {
				auto arm = [](void *arg) -> long {
					mod_timer(&((struct hp_timer *)arg)->t, jiffies + 1);
					return 0;
				};
				work_on_cpu((int)cpu, arm, &hp_timers[i]);
			}
		}
	}

	for (int round = 0; round < 3; round++) {
		for_each_present_cpu(cpu) {
			if (cpu == 0)
				continue;
			KT_EXPECT_EQ(remove_cpu(cpu), 0);
			KT_EXPECT(!cpu_online(cpu));
			cross_calls_round(t);
			flush_tlb_kernel_range(VMALLOC_START, VMALLOC_START + 16 * PAGE_SIZE);
			KT_EXPECT_EQ(add_cpu(cpu), 0);
			KT_EXPECT(cpu_online(cpu));
			KT_EXPECT_EQ(cpuhp_get_state(cpu), CPUHP_ONLINE);
			// The CPU's stopper thread is unparked again and runs on it.
			KT_EXPECT_EQ(stop_one_cpu(cpu, stopper_cpu, nullptr), (int)cpu);
			cross_calls_round(t);
		}
	}
	// Timers of the CPUs that went away moved and went on firing.
	int before[ARRAY_SIZE(hp_timers)];
	for (unsigned int i = 0; i < ARRAY_SIZE(hp_timers); i++)
		before[i] = atomic_read(&hp_timers[i].fired);
	msleep(20);
	for (unsigned int i = 0; i < ARRAY_SIZE(hp_timers); i++)
		KT_EXPECT(atomic_read(&hp_timers[i].fired) > before[i]);

	atomic_set(&busy_stop, 1);
	for (unsigned int i = 0; i < ARRAY_SIZE(hp_timers); i++)
		timer_delete_sync(&hp_timers[i].t);
	for (unsigned int i = 0; i < ARRAY_SIZE(busy); i++)
		if (!IS_ERR(busy[i]))
			kthread_stop(busy[i]);
	KT_EXPECT_EQ(nthreads, (unsigned int)ARRAY_SIZE(busy));
}

KTEST(cpuhp, freeze_and_thaw_secondaries)
{
	unsigned int n = num_online_cpus();
	KT_EXPECT_EQ(freeze_secondary_cpus(0), 0);
	KT_EXPECT_EQ(num_online_cpus(), 1u);
	KT_EXPECT(cpu_online(0));
	thaw_secondary_cpus();
	KT_EXPECT_EQ(num_online_cpus(), n);
	cross_calls_round(t);
}

// A CPU that never reports from its start code makes the bring-up give
// up after ten seconds with -EIO; the CPU can be started again later.
KTEST(cpuhp, silent_cpu_times_out)
{
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return;
	KT_EXPECT_EQ(remove_cpu(cpu), 0);
	cpumask_set_cpu(cpu, &smpboot_test_silent_cpus);
	KT_EXPECT_EQ(add_cpu(cpu), -EIO);
	cpumask_clear_cpu(cpu, &smpboot_test_silent_cpus);
	KT_EXPECT(!cpu_online(cpu));
	KT_EXPECT_EQ(cpuhp_get_state(cpu), CPUHP_OFFLINE);
	KT_EXPECT_EQ(add_cpu(cpu), 0);
	KT_EXPECT(cpu_online(cpu));
	cross_calls_round(t);
}

static volatile int rtc_hits;

static irqreturn_t rtc_count(int, void *)
{
	outb(0x0c, 0x70);
	inb(0x71);
	rtc_hits = rtc_hits + 1;
	return IRQ_HANDLED;
}

static bool rtc_wait_hits(int n)
{
	u64 start = rdtsc();
	int from = rtc_hits;
	while (rtc_hits - from < n && rdtsc() - start < 4000000000ULL)
		cpu_relax();
	return rtc_hits - from >= n;
}

// An interrupt routed to a CPU that goes down moves to a CPU that stays
// and keeps arriving. Runs with "nohpet" (the boot test at four CPUs),
// where the CMOS clock owns line 8.
KTEST(cpuhp, interrupt_moves_off_the_dying_cpu)
{
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	// With the HPET in legacy mode, line 8 is its channel's.
	if (cpu >= nr_cpu_ids || !boot_hpet_disable)
		return;
	int err = request_irq(8, rtc_count, 0, "ktest-rtc", nullptr);
	KT_EXPECT_EQ(err, 0);
	if (err)
		return;
	KT_EXPECT_EQ(irq_set_affinity(8, cpumask_of(cpu)), 0);

	unsigned long flags;
	local_irq_save(flags);
	outb(0x0a, 0x70);
	u8 rega = inb(0x71);
	outb(0x0a, 0x70);
	outb((u8)((rega & 0xf0) | 0x06), 0x71); // 1024 Hz
	outb(0x0b, 0x70);
	u8 regb = inb(0x71);
	outb(0x0b, 0x70);
	outb((u8)(regb | 0x40), 0x71);
	outb(0x0c, 0x70);
	inb(0x71);
	local_irq_restore(flags);

	KT_EXPECT(rtc_wait_hits(3));
	KT_EXPECT_EQ(cpumask_first(irq_get_irq_data(8)->common->effective_affinity), cpu);
	KT_EXPECT_EQ(remove_cpu(cpu), 0);
	unsigned int now = cpumask_first(irq_get_irq_data(8)->common->effective_affinity);
	KT_EXPECT(now != cpu && cpu_online(now));
	KT_EXPECT(rtc_wait_hits(3));
	KT_EXPECT_EQ(add_cpu(cpu), 0);

	local_irq_save(flags);
	outb(0x0b, 0x70);
	outb(regb, 0x71);
	outb(0x0a, 0x70);
	outb(rega, 0x71);
	local_irq_restore(flags);
	free_irq(8, nullptr);
}
