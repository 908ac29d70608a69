// Softirqs and tasklets on the boot CPU: where raised work runs (interrupt
// exit, bottom-half enable, never while bottom halves are disabled or a
// nested interrupt is still open), the 10-pass budget, the repair of a
// leaked preemption count, and tasklet queueing, disabling and killing.
//
// The test softirqs use NET_TX and NET_RX, which nothing in the image opens.
#include <arch/io.h>
#include <orvek/hardirq.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

// Softirq actions enable interrupts; they are allowed only with both 8259s
// masked, since no interrupt controller is set up yet.
struct sirq_pic_masked {
	u8 m1, m2;
	sirq_pic_masked()
	{
		m1 = inb(0x21);
		m2 = inb(0xa1);
		outb(0xff, 0x21);
		outb(0xff, 0xa1);
	}
	~sirq_pic_masked()
	{
		local_irq_disable();
		outb(m2, 0xa1);
		outb(m1, 0x21);
	}
};

static struct {
	int runs;
	int self_raises;	// remaining re-raises from inside the action
	int last_count;		// preemption count seen inside the action
	bool irqs_on;		// interrupts were enabled inside the action
	bool memalloc_seen;	// PF_MEMALLOC was set inside the action
	bool leak;		// the action leaves preemption disabled
} probe;

static void probe_action(struct softirq_action *)
{
	probe.runs++;
	probe.last_count = preempt_count();
	unsigned long flags;
	local_save_flags(flags);
	probe.irqs_on = !irqs_disabled_flags(flags);
	probe.memalloc_seen = current->flags & PF_MEMALLOC;
	if (probe.self_raises > 0) {
		probe.self_raises--;
		raise_softirq(NET_TX_SOFTIRQ);
	}
	if (probe.leak)
		preempt_count_add(1);
}

static void probe_reset(void)
{
	probe = {};
	open_softirq(NET_TX_SOFTIRQ, probe_action);
}

// Runs whatever a case left pending so the next case starts clean.
// Other softirqs (the timer's, RCU's) may be raised by the tick meanwhile
// and left for the softirq thread; the cases look at their own.
static bool net_tx_pending(void)
{
	return local_softirq_pending() & (1U << NET_TX_SOFTIRQ);
}

static void drain(void)
{
	probe.self_raises = 0;
	do_softirq();
}

KTEST(softirq, runs_at_outermost_interrupt_exit_only)
{
	sirq_pic_masked pic;
	probe_reset();
	unsigned int before = kstat_softirqs_cpu(NET_TX_SOFTIRQ, (int)smp_processor_id());

	irq_enter();
	KT_EXPECT(in_hardirq());
	irq_enter(); // nested interrupt
	raise_softirq(NET_TX_SOFTIRQ);
	irq_exit();
	KT_EXPECT_EQ(probe.runs, 0);
	KT_EXPECT(local_softirq_pending());
	irq_exit();

	KT_EXPECT_EQ(probe.runs, 1);
	KT_EXPECT(!net_tx_pending());
	KT_EXPECT_EQ(probe.last_count, SOFTIRQ_OFFSET);
	KT_EXPECT(probe.irqs_on);
	KT_EXPECT_EQ(preempt_count(), 0);
	KT_EXPECT_EQ(kstat_softirqs_cpu(NET_TX_SOFTIRQ, (int)smp_processor_id()), before + 1);
	// Interrupt exit returns with interrupts disabled.
	unsigned long flags;
	local_save_flags(flags);
	KT_EXPECT(irqs_disabled_flags(flags));
}

KTEST(softirq, deferred_while_bottom_halves_disabled)
{
	sirq_pic_masked pic;
	probe_reset();

	local_bh_disable();
	irq_enter();
	raise_softirq(NET_TX_SOFTIRQ);
	irq_exit();
	KT_EXPECT_EQ(probe.runs, 0);
	do_softirq(); // in interrupt (bottom halves off): must not run
	KT_EXPECT_EQ(probe.runs, 0);
	local_bh_enable();
	KT_EXPECT_EQ(probe.runs, 1);
	// Softirqs ran with the bottom-half unit turned into one preemption
	// disable, plus the serving bit.
	KT_EXPECT_EQ(probe.last_count, SOFTIRQ_OFFSET + 1);
	KT_EXPECT_EQ(preempt_count(), 0);

	// _local_bh_enable never runs softirqs.
	local_bh_disable();
	raise_softirq(NET_TX_SOFTIRQ);
	_local_bh_enable();
	KT_EXPECT_EQ(probe.runs, 1);
	drain();
	KT_EXPECT_EQ(probe.runs, 2);
}

KTEST(softirq, self_raising_softirq_stops_after_ten_passes)
{
	sirq_pic_masked pic;
	probe_reset();
	probe.self_raises = 100;

	// A pending reschedule also ends the passes early: start without one.
	// With interrupts off nothing on this CPU can ask for one meanwhile.
	local_irq_disable();
	while (need_resched()) {
		local_irq_enable();
		schedule();
		local_irq_disable();
	}
	raise_softirq(NET_TX_SOFTIRQ);
	do_softirq();
	KT_EXPECT_EQ(probe.runs, 10);
	// The rest is left pending for the softirq thread.
	KT_EXPECT(local_softirq_pending());
	drain();
	KT_EXPECT_EQ(probe.runs, 11);
	KT_EXPECT(!net_tx_pending());
}

KTEST(softirq, memalloc_flag_hidden_from_actions_and_restored)
{
	sirq_pic_masked pic;
	probe_reset();
	unsigned int saved = current->flags;

	current->flags |= PF_MEMALLOC;
	raise_softirq(NET_TX_SOFTIRQ);
	do_softirq();
	KT_EXPECT_EQ(probe.runs, 1);
	KT_EXPECT(!probe.memalloc_seen);
	KT_EXPECT(current->flags & PF_MEMALLOC);
	current->flags = saved;
}

KTEST(softirq, leaked_preempt_count_is_repaired)
{
	sirq_pic_masked pic;
	probe_reset();
	probe.leak = true;

	raise_softirq(NET_TX_SOFTIRQ);
	do_softirq();
	KT_EXPECT_EQ(probe.runs, 1);
	KT_EXPECT_EQ(preempt_count(), 0);
}

// ---- tasklets ----

static char tl_order[16];
static int tl_len;

static void tl_record(unsigned long data)
{
	if (tl_len < (int)sizeof(tl_order) - 1)
		tl_order[tl_len++] = (char)data;
	tl_order[tl_len] = 0;
}

static struct tasklet_struct *tl_resched;

static void tl_callback(struct tasklet_struct *t)
{
	tl_record('c');
	if (tl_resched == t) {
		tl_resched = nullptr;
		tasklet_schedule(t); // scheduled again while running: runs once more
	}
}

static void tl_reset(void)
{
	tl_len = 0;
	tl_order[0] = 0;
	tl_resched = nullptr;
}

KTEST(softirq, tasklet_order_double_schedule_and_hi_first)
{
	sirq_pic_masked pic;
	struct tasklet_struct a, b, h;
	tl_reset();
	tasklet_init(&a, tl_record, 'a');
	tasklet_init(&b, tl_record, 'b');
	tasklet_init(&h, tl_record, 'h');

	tasklet_schedule(&a);
	tasklet_schedule(&b);
	tasklet_schedule(&a); // already queued: not queued again
	tasklet_hi_schedule(&h);
	KT_EXPECT(test_bit(TASKLET_STATE_SCHED, &a.state));
	do_softirq();
	KT_EXPECT_STREQ(tl_order, "hab");
	KT_EXPECT_EQ(a.state, 0);
	KT_EXPECT_EQ(b.state, 0);
	KT_EXPECT_EQ(h.state, 0);
}

KTEST(softirq, tasklet_rescheduled_from_itself_runs_again)
{
	sirq_pic_masked pic;
	struct tasklet_struct c;
	tl_reset();
	tasklet_setup(&c, tl_callback);
	tl_resched = &c;

	tasklet_schedule(&c);
	do_softirq();
	KT_EXPECT_STREQ(tl_order, "cc");
	KT_EXPECT_EQ(c.state, 0);
}

KTEST(softirq, disabled_tasklet_stays_queued_until_enabled)
{
	sirq_pic_masked pic;
	struct tasklet_struct a;
	tl_reset();
	tasklet_init(&a, tl_record, 'a');

	tasklet_disable(&a);
	tasklet_schedule(&a);
	irq_enter();
	irq_exit(); // TASKLET pending: runs at exit, but a is disabled
	KT_EXPECT_STREQ(tl_order, "");
	KT_EXPECT(test_bit(TASKLET_STATE_SCHED, &a.state));
	KT_EXPECT(!test_bit(TASKLET_STATE_RUN, &a.state));
	// Re-queued with its softirq raised again.
	KT_EXPECT(local_softirq_pending());
	tasklet_enable(&a);
	do_softirq();
	KT_EXPECT_STREQ(tl_order, "a");
	KT_EXPECT_EQ(a.state, 0);
}

KTEST(softirq, tasklet_kill_leaves_it_idle_and_reusable)
{
	sirq_pic_masked pic;
	struct tasklet_struct a;
	tl_reset();
	tasklet_init(&a, tl_record, 'a');

	tasklet_kill(&a);
	KT_EXPECT_EQ(a.state, 0);
	tasklet_schedule(&a);
	do_softirq();
	tasklet_kill(&a);
	KT_EXPECT_EQ(a.state, 0);
	tasklet_schedule(&a);
	do_softirq();
	KT_EXPECT_STREQ(tl_order, "aa");
}
