// The timer wheel on the boot CPU: arming and deleting on the real bases,
// and a run of the TIMER softirq that must not call a shut-down timer.
// Expiry on the running tick is the tick suite's.
#include <arch/io.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/ktest.h>
#include <orvek/smp.h>
#include <orvek/timer.h>

// Timer callbacks run with interrupts enabled; no interrupt controller is
// set up yet, so both 8259s stay masked meanwhile.
struct timer_pic_masked {
	u8 m1, m2;
	timer_pic_masked()
	{
		m1 = inb(0x21);
		m2 = inb(0xa1);
		outb(0xff, 0x21);
		outb(0xff, 0xa1);
	}
	~timer_pic_masked()
	{
		local_irq_disable();
		outb(m2, 0xa1);
		outb(m1, 0x21);
	}
};

static struct {
	int runs;
} fired;

static void note_fire(struct timer_list *)
{
	fired.runs++;
}

static void run_timer_softirq_now(void)
{
	raise_softirq(TIMER_SOFTIRQ);
	do_softirq();
}

KTEST(timer, arm_modify_delete)
{
	struct timer_list tl;
	// The running tick moves jiffies meanwhile: one base for every expiry.
	unsigned long j = jiffies;
	timer_setup(&tl, note_fire, 0);
	KT_EXPECT(!timer_pending(&tl));
	KT_EXPECT_EQ(mod_timer(&tl, j + 1000), 0);
	KT_EXPECT(timer_pending(&tl));
	KT_EXPECT_EQ(mod_timer(&tl, j + 1001), 1);
	KT_EXPECT_EQ(timer_reduce(&tl, j + 5000), 1);
	KT_EXPECT_EQ(tl.expires, j + 1001);
	KT_EXPECT_EQ(timer_delete_sync(&tl), 1);
	KT_EXPECT(!timer_pending(&tl));
	KT_EXPECT(irqs_disabled());
}

KTEST(timer, shut_down_timer_never_fires)
{
	timer_pic_masked pic;
	struct timer_list tl;
	fired = {};
	unsigned long flags;
	timer_setup(&tl, note_fire, 0);
	// The running tick must not expire the timer before it is shut down.
	local_irq_save(flags);
	mod_timer(&tl, jiffies - 1);
	KT_EXPECT_EQ(timer_shutdown_sync(&tl), 1);
	local_irq_restore(flags);
	KT_EXPECT_EQ(mod_timer(&tl, jiffies - 1), 0);
	run_timer_softirq_now();
	KT_EXPECT_EQ(fired.runs, 0);
}
