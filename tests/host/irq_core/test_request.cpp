// Requests and frees: argument checks, sharing rules and their messages,
// one-shot thread masks up to the 64th sharer, automatic enabling, handler
// threads and their names with and without forced threading.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/jump_label.h>

#include "../../../kernel/irq/internals.h"

extern struct static_key_false force_irqthreads_key;

namespace {

irqreturn_t hard(int, void *)
{
	return IRQ_HANDLED;
}
irqreturn_t threaded(int, void *)
{
	return IRQ_HANDLED;
}

struct RequestTest : ::testing::Test {
	struct irq_chip chip = {};
	unsigned int irq = 0;
	int cookies[70];

	void SetUp() override
	{
		host::set_cpu(0);
		int r = irq_alloc_descs(-1, 0, 1, 0);
		ASSERT_GE(r, 0);
		irq = (unsigned int)r;
		chip.name = "fake";
		chip.irq_mask = [](struct irq_data *) {};
		chip.irq_unmask = [](struct irq_data *) {};
		irq_set_chip_and_handler_name(irq, &chip, handle_simple_irq, "simple");
		irqt::threads_created.clear();
		irqt::threads_stopped = 0;
		host::printk_clear();
	}
	void TearDown() override
	{
		static_key_disable(&force_irqthreads_key.key);
		irq_free_descs(irq, 1);
	}
	struct irq_desc *desc()
	{
		return irq_to_desc(irq);
	}
	bool logged(const char *s)
	{
		return host::printk_log().find(s) != std::string::npos;
	}
};

TEST_F(RequestTest, ArgumentChecks)
{
	int r = irq_alloc_descs(-1, 0, 2, 0);
	ASSERT_GE(r, 0);
	unsigned int nochip = (unsigned int)r, devid = (unsigned int)r + 1;
	irq_set_chip(devid, &chip);
	ASSERT_EQ(irq_set_percpu_devid(devid), 0);

	struct {
		const char *name;
		unsigned int irq;
		irq_handler_t handler, thread_fn;
		unsigned long flags;
		void *dev;
		int want;
	} cases[] = {
		{"not connected", IRQ_NOTCONNECTED, hard, nullptr, 0, nullptr, -ENOTCONN},
		{"shared without cookie", irq, hard, nullptr, IRQA_SHARED, nullptr, -EINVAL},
		{"shared and no-autoen", irq, hard, nullptr, IRQA_SHARED | IRQA_NO_AUTOEN, cookies, -EINVAL},
		{"cond-suspend unshared", irq, hard, nullptr, IRQA_COND_SUSPEND, cookies, -EINVAL},
		{"no-suspend and cond-suspend", irq, hard, nullptr, IRQA_SHARED | IRQA_NO_SUSPEND | IRQA_COND_SUSPEND,
		 cookies, -EINVAL},
		{"no descriptor", 0x7ffff, hard, nullptr, 0, nullptr, -EINVAL},
		{"per-CPU devid line", devid, hard, nullptr, 0, nullptr, -EINVAL},
		{"no handler at all", irq, nullptr, nullptr, 0, nullptr, -EINVAL},
		{"no chip", nochip, hard, nullptr, 0, nullptr, -ENOSYS},
		{"thread only without one-shot", irq, nullptr, threaded, 0, nullptr, -EINVAL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(request_threaded_irq(c.irq, c.handler, c.thread_fn, c.flags, "dev", c.dev), c.want);
		EXPECT_EQ(desc()->action, nullptr);
	}
	EXPECT_TRUE(logged("Threaded irq requested with handler=NULL and !ONESHOT for dev"));
	// The thread made for the refused request was stopped again.
	EXPECT_EQ(irqt::threads_created.size(), 1u);
	EXPECT_EQ(irqt::threads_stopped, 1);

	irq_modify_status(irq, 0, IRQ_NOREQUEST);
	EXPECT_EQ(request_irq(irq, hard, 0, "dev", nullptr), -EINVAL);
	EXPECT_EQ(can_request_irq(irq, 0), 0);
	irq_modify_status(irq, IRQ_NOREQUEST, 0);

	// A one-shot-safe chip accepts a thread without IRQA_ONESHOT.
	chip.flags = IRQCHIP_ONESHOT_SAFE;
	EXPECT_EQ(request_threaded_irq(irq, nullptr, threaded, 0, "dev", cookies), 0);
	EXPECT_STREQ((const char *)free_irq(irq, cookies), "dev");
	irq_free_descs((unsigned int)r, 2);
}

TEST_F(RequestTest, SharingRules)
{
	EXPECT_EQ(can_request_irq(irq, 0), 1);
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED, "a", &cookies[0]), 0);
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_STARTED));
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_EQ(can_request_irq(irq, 0), 0);
	EXPECT_EQ(can_request_irq(irq, IRQA_SHARED), 1);
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED, "b", &cookies[1]), 0);

	// Differs in one-shot: refused and reported, silently with probe.
	EXPECT_EQ(request_irq(irq, hard, IRQA_SHARED | IRQA_ONESHOT, "c", &cookies[2]), -EBUSY);
	EXPECT_TRUE(logged("Flags mismatch irq"));
	EXPECT_TRUE(logged("00002080 (c) vs. 00000080 (a)"));
	host::printk_clear();
	EXPECT_EQ(request_irq(irq, hard, IRQA_SHARED | IRQA_ONESHOT | IRQA_PROBE_SHARED, "d", &cookies[3]), -EBUSY);
	EXPECT_FALSE(logged("Flags mismatch"));
	// Not shared by the newcomer.
	EXPECT_EQ(request_irq(irq, hard, 0, "e", &cookies[4]), -EBUSY);
	// Differs in trigger.
	EXPECT_EQ(request_irq(irq, hard, IRQA_SHARED | IRQA_TRIGGER_RISING, "f", &cookies[5]), -EBUSY);

	// Freeing an unknown cookie warns and changes nothing.
	EXPECT_EQ(free_irq(irq, &cookies[9]), nullptr);
	EXPECT_TRUE(logged("Trying to free already-free IRQ"));
	EXPECT_NE(desc()->action, nullptr);

	EXPECT_STREQ((const char *)free_irq(irq, &cookies[0]), "a");
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_STARTED));
	EXPECT_STREQ((const char *)free_irq(irq, &cookies[1]), "b");
	EXPECT_EQ(desc()->action, nullptr);
	EXPECT_FALSE(irqd_has(desc(), IRQD_IRQ_STARTED));
	EXPECT_EQ(desc()->depth, 1u);
}

TEST_F(RequestTest, SixtyFiveOneShotSharers)
{
	unsigned long masks = 0;
	for (int i = 0; i < 64; i++) {
		ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED | IRQA_ONESHOT, "os", &cookies[i]), 0) << i;
	}
	for (struct irqaction *a = desc()->action; a; a = a->next) {
		EXPECT_EQ(__builtin_popcountl(a->thread_mask), 1);
		EXPECT_EQ(masks & a->thread_mask, 0u);
		masks |= a->thread_mask;
	}
	EXPECT_EQ(masks, ~0UL);
	EXPECT_TRUE(desc()->istate & IRQS_ONESHOT);
	EXPECT_EQ(request_irq(irq, hard, IRQA_SHARED | IRQA_ONESHOT, "os", &cookies[64]), -EBUSY);

	// A freed sharer's bit is handed out again.
	free_irq(irq, &cookies[10]);
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED | IRQA_ONESHOT, "os", &cookies[64]), 0);
	for (int i = 0; i <= 64; i++)
		if (i != 10)
			free_irq(irq, &cookies[i]);
	EXPECT_EQ(desc()->action, nullptr);
}

TEST_F(RequestTest, NoAutoEnableLeavesLineDisabled)
{
	ASSERT_EQ(request_irq(irq, hard, IRQA_NO_AUTOEN, "n", cookies), 0);
	EXPECT_EQ(desc()->depth, 1u);
	EXPECT_FALSE(irqd_has(desc(), IRQD_IRQ_STARTED));
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	free_irq(irq, cookies);
}

TEST_F(RequestTest, HandlerThreads)
{
	ASSERT_EQ(request_threaded_irq(irq, hard, threaded, IRQA_ONESHOT, "th", cookies), 0);
	struct irqaction *a = desc()->action;
	ASSERT_NE(a, nullptr);
	ASSERT_EQ(irqt::threads_created.size(), 1u);
	EXPECT_EQ(irqt::threads_created[0], "irq/" + std::to_string(irq) + "-th");
	EXPECT_TRUE(test_bit(IRQTF_READY, &a->thread_flags)); // waited for
	EXPECT_TRUE(test_bit(IRQTF_AFFINITY, &a->thread_flags));
	EXPECT_EQ(a->thread_mask, 1u);
	free_irq(irq, cookies);
	EXPECT_EQ(irqt::threads_stopped, 1);
}

TEST_F(RequestTest, ForcedThreading)
{
	static_key_enable(&force_irqthreads_key.key);

	ASSERT_EQ(request_irq(irq, hard, 0, "hw", &cookies[0]), 0);
	struct irqaction *a = desc()->action;
	EXPECT_EQ(a->thread_fn, hard);
	EXPECT_NE(a->handler, hard);
	EXPECT_TRUE(a->flags & IRQA_ONESHOT);
	EXPECT_TRUE(test_bit(IRQTF_FORCED_THREAD, &a->thread_flags));
	EXPECT_TRUE(desc()->istate & IRQS_ONESHOT);
	ASSERT_EQ(irqt::threads_created.size(), 1u);
	EXPECT_EQ(irqt::threads_created[0], "irq/" + std::to_string(irq) + "-hw");
	free_irq(irq, &cookies[0]);

	// Primary plus thread: the driver's thread moves to a secondary.
	irqt::threads_created.clear();
	ASSERT_EQ(request_threaded_irq(irq, hard, threaded, 0, "two", &cookies[1]), 0);
	a = desc()->action;
	ASSERT_NE(a->secondary, nullptr);
	EXPECT_EQ(a->secondary->thread_fn, threaded);
	ASSERT_EQ(irqt::threads_created.size(), 2u);
	EXPECT_EQ(irqt::threads_created[1], "irq/" + std::to_string(irq) + "-s-two");
	free_irq(irq, &cookies[1]);

	// Lines that may not be threaded keep their hard handler.
	irq_modify_status(irq, 0, IRQ_NOTHREAD);
	ASSERT_EQ(request_irq(irq, hard, 0, "nt", &cookies[2]), 0);
	EXPECT_EQ(desc()->action->handler, hard);
	free_irq(irq, &cookies[2]);
}

} // namespace
