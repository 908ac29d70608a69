// RCU before the scheduler: one CPU, interrupts off, no grace-period
// kthread. Synchronous waits are grace periods by themselves and advance
// the counters; call_rcu and call_srcu only queue; static SRCU domains
// work before srcu_init.
#include <arch/io.h>
#include <orvek/context_tracking.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/rcu_sync.h>
#include <orvek/rcupdate.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/srcu.h>

#include "../../kernel/rcu/tree.h"

KTEST(rcu, watching_and_reader_nesting)
{
	KT_EXPECT(rcu_is_watching());
	KT_EXPECT(ct_dynticks() & CT_RCU_WATCHING);
	int base = current->rcu_read_lock_nesting;
	KT_EXPECT(!rcu_read_lock_held());
	rcu_read_lock();
	rcu_read_lock();
	KT_EXPECT_EQ(current->rcu_read_lock_nesting, base + 2);
	KT_EXPECT(rcu_read_lock_held());
	rcu_read_unlock();
	rcu_read_unlock();
	KT_EXPECT_EQ(current->rcu_read_lock_nesting, base);
	KT_EXPECT_EQ(current->rcu_read_unlock_special.s, 0u);
}

KTEST(rcu, synchronize_advances_counters)
{
	struct rcu_node *leaf = this_cpu_ptr(&rcu_data)->mynode;
	unsigned long gp = rcu_get_gp_seq();
	unsigned long exp = rcu_exp_batches_completed();

	KT_EXPECT(leaf != nullptr);
	KT_EXPECT_EQ(gp & 3, 0);
	synchronize_rcu();
	KT_EXPECT_EQ(rcu_get_gp_seq() - gp, 4);
	KT_EXPECT_EQ(leaf->gp_seq, rcu_get_gp_seq());
	KT_EXPECT_EQ(rcu_state.node[0].gp_seq, rcu_get_gp_seq());
	KT_EXPECT_EQ(rcu_exp_batches_completed(), exp);
	synchronize_rcu_expedited();
	KT_EXPECT_EQ(rcu_exp_batches_completed() - exp, 4);
	KT_EXPECT_EQ(rcu_get_gp_seq() - gp, 4);
}

KTEST(rcu, polled_cookies)
{
	unsigned long c = get_state_synchronize_rcu();
	KT_EXPECT(!poll_state_synchronize_rcu(c));
	synchronize_rcu();
	KT_EXPECT(poll_state_synchronize_rcu(c));

	// An expedited grace period satisfies a normal cookie too.
	c = start_poll_synchronize_rcu();
	KT_EXPECT(!poll_state_synchronize_rcu(c));
	synchronize_rcu_expedited();
	KT_EXPECT(poll_state_synchronize_rcu(c));

	KT_EXPECT(poll_state_synchronize_rcu(get_completed_synchronize_rcu()));

	struct rcu_gp_oldstate full;
	get_state_synchronize_rcu_full(&full);
	KT_EXPECT(!poll_state_synchronize_rcu_full(&full));
	synchronize_rcu_expedited();
	KT_EXPECT(poll_state_synchronize_rcu_full(&full));
	get_state_synchronize_rcu_full(&full);
	synchronize_rcu();
	KT_EXPECT(poll_state_synchronize_rcu_full(&full));
	get_completed_synchronize_rcu_full(&full);
	KT_EXPECT(poll_state_synchronize_rcu_full(&full));

	cond_synchronize_rcu(get_state_synchronize_rcu());
	KT_EXPECT(rcu_get_gp_seq() % 4 == 0);
}

// The counter starts 300 grace periods before zero; a cookie taken before
// the wrap is satisfied after it.
KTEST(rcu, counter_wraps_through_zero)
{
	unsigned long gp = rcu_get_gp_seq();

	KT_EXPECT((long)gp < 0);
	unsigned long c = get_state_synchronize_rcu();
	for (unsigned long n = (0 - gp) / 4; n > 1; n--)
		synchronize_rcu();
	KT_EXPECT_EQ(rcu_get_gp_seq(), (unsigned long)-4);
	unsigned long before_wrap = get_state_synchronize_rcu();
	KT_EXPECT(poll_state_synchronize_rcu(c));
	KT_EXPECT(!poll_state_synchronize_rcu(before_wrap));
	synchronize_rcu();
	KT_EXPECT_EQ(rcu_get_gp_seq(), 0ul);
	synchronize_rcu();
	KT_EXPECT(poll_state_synchronize_rcu(before_wrap));
}

static struct rcu_head queued_head;
static int queued_calls;
static void queued_cb(struct rcu_head *head)
{
	(void)head;
	queued_calls++;
}

KTEST(rcu, call_rcu_queues_on_this_cpu)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	long n = rcu_segcblist_n_cbs(&rdp->cblist);

	KT_EXPECT(rcu_segcblist_is_enabled(&rdp->cblist));
	call_rcu(&queued_head, queued_cb);
	KT_EXPECT_EQ(rcu_segcblist_n_cbs(&rdp->cblist), n + 1);
	KT_EXPECT(queued_head.func == queued_cb);
	KT_EXPECT(rcu_needs_cpu());
	// Grace periods complete only once the scheduler stage runs them.
	synchronize_rcu();
	KT_EXPECT_EQ(queued_calls, 0);
}

DEFINE_STATIC_SRCU(early_srcu);
static struct rcu_head early_srcu_head;
static void early_srcu_cb(struct rcu_head *head)
{
	(void)head;
}

KTEST(rcu, static_srcu_before_srcu_init)
{
	KT_EXPECT(rcu_seq_state(early_srcu.srcu_gp_seq_needed) != 0);  // not yet initialised

	int idx = srcu_read_lock(&early_srcu);
	KT_EXPECT_EQ(idx, 0);
	KT_EXPECT_EQ(per_cpu_ptr(early_srcu.sda, 0)->srcu_lock_count[0], 1ul);
	srcu_read_unlock(&early_srcu, idx);
	KT_EXPECT_EQ(per_cpu_ptr(early_srcu.sda, 0)->srcu_unlock_count[0], 1ul);

	unsigned long cookie = get_state_synchronize_srcu(&early_srcu);
	KT_EXPECT(!poll_state_synchronize_srcu(&early_srcu, cookie));

	// First update-side use initialises the domain, starts a grace period
	// and parks the domain's work until srcu_init can queue it; once
	// srcu_init has found rcu_gp_wq, the work is queued there instead.
	call_srcu(&early_srcu, &early_srcu_head, early_srcu_cb);
	KT_EXPECT_EQ(rcu_seq_state(early_srcu.srcu_gp_seq_needed), 0);
	KT_EXPECT_EQ(rcu_seq_state(early_srcu.srcu_gp_seq), 1);
	if (rcu_gp_wq)
		KT_EXPECT(delayed_work_pending(&early_srcu.work));
	else
		KT_EXPECT(!list_empty(&early_srcu.work.work.entry));
	KT_EXPECT_EQ(rcu_segcblist_n_cbs(&per_cpu_ptr(early_srcu.sda, 0)->srcu_cblist), 1);

	// A poller arriving after that grace period began needs the next one.
	unsigned long s = start_poll_synchronize_srcu(&early_srcu);
	KT_EXPECT_EQ(s, cookie + 4);
	KT_EXPECT_EQ(early_srcu.srcu_gp_seq_needed, s);
	KT_EXPECT_EQ(start_poll_synchronize_srcu(&early_srcu), s);

	// Before the scheduler a synchronous wait returns at once.
	synchronize_srcu(&early_srcu);
	synchronize_srcu_expedited(&early_srcu);
	KT_EXPECT(!poll_state_synchronize_srcu(&early_srcu, cookie));
}

// rcu_sync before the scheduler: the first writer's grace period is
// immediate; the return to the fast path waits for a callback. Writers
// run with interrupts enabled, so the interrupt controllers are masked:
// nothing has set them up yet.
static struct rcu_sync early_sync = __RCU_SYNC_INITIALIZER(early_sync);

struct pic_masked_irqs_on {
	u8 m1, m2;
	pic_masked_irqs_on()
	{
		m1 = inb(0x21);
		m2 = inb(0xa1);
		outb(0xff, 0x21);
		outb(0xff, 0xa1);
		local_irq_enable();
	}
	~pic_masked_irqs_on()
	{
		local_irq_disable();
		outb(m2, 0xa1);
		outb(m1, 0x21);
	}
};

KTEST(rcu, rcu_sync_writer_switches_readers)
{
	pic_masked_irqs_on irqs_on;

	KT_EXPECT(rcu_sync_is_idle(&early_sync));
	unsigned long gp = rcu_get_gp_seq();
	rcu_sync_enter(&early_sync);
	KT_EXPECT_EQ(early_sync.gp_state, GP_PASSED);
	KT_EXPECT_EQ(rcu_get_gp_seq() - gp, 4);
	KT_EXPECT(!rcu_sync_is_idle(&early_sync));
	rcu_sync_enter(&early_sync);  // a second writer does not wait
	KT_EXPECT_EQ(early_sync.gp_count, 2);
	rcu_sync_exit(&early_sync);
	KT_EXPECT_EQ(early_sync.gp_state, GP_PASSED);
	rcu_sync_exit(&early_sync);
	KT_EXPECT_EQ(early_sync.gp_state, GP_EXIT);
	KT_EXPECT(!rcu_sync_is_idle(&early_sync));
}

// Suspend and hibernation expedite grace periods between their prepare
// and post notifications.
KTEST(rcu, pm_notifier_expedites)
{
	bool before = rcu_gp_is_expedited();
	KT_EXPECT_EQ(rcu_pm_notify(nullptr, 3, nullptr), 1);
	KT_EXPECT(rcu_gp_is_expedited());
	KT_EXPECT_EQ(rcu_pm_notify(nullptr, 4, nullptr), 1);
	KT_EXPECT_EQ(rcu_gp_is_expedited(), before);
}

// Before the scheduler kfree_rcu only queues: the object is freed once
// the monitor runs with the scheduler.
struct kfree_obj {
	long payload[4];
	struct rcu_head rh;
};

KTEST(rcu, kfree_rcu_queues_before_the_scheduler)
{
	struct kfree_obj *o = (struct kfree_obj *)kmalloc(sizeof(*o), GFP_KERNEL);

	KT_EXPECT(o != nullptr);
	if (!o)
		return;
	o->payload[0] = 42;
	kfree_rcu(o, rh);
	// Not freed yet: the object still reads back.
	KT_EXPECT_EQ(o->payload[0], 42);
	KT_EXPECT_EQ((unsigned long)o->rh.func, 0UL + offsetof(struct kfree_obj, rh));
	void *p = kmalloc(64, GFP_KERNEL);
	KT_EXPECT(p != nullptr);
	kvfree_rcu_mightsleep(p);
}
