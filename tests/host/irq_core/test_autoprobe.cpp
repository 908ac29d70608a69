// Legacy probing: lines that fire before the device is asked are dropped,
// lines in use or excluded are never touched, and the ending call reports
// the line that fired (the negated lowest of several, 0 for none) or the
// mask of fired lines below 16, leaving every probed line shut down.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>

#include "../../../kernel/irq/internals.h"

#include <vector>

namespace {

irqreturn_t hard(int, void *)
{
	return IRQ_HANDLED;
}

// Probe candidates: below 16, below 32 and above 32.
constexpr unsigned int kLines[] = {3, 5, 9, 20, 40};

struct AutoprobeTest : ::testing::Test {
	struct irq_chip chip = {};
	std::vector<unsigned int> excluded; // lines of other tests, set aside
	int cookie;

	void SetUp() override
	{
		host::set_cpu(0);
		for (unsigned int l : kLines)
			ASSERT_EQ(irq_alloc_descs((int)l, l, 1, 0), (int)l);
		chip.name = "probe";
		chip.irq_mask = [](struct irq_data *d) { irqt::log += " mask" + std::to_string(d->irq); };
		chip.irq_unmask = [](struct irq_data *d) { irqt::log += " unmask" + std::to_string(d->irq); };
		chip.irq_set_type = [](struct irq_data *d, unsigned int type) {
			irqt::log += " type" + std::to_string(d->irq) + "=" + std::to_string(type);
			return 0;
		};
		for (unsigned int l : kLines)
			irq_set_chip_and_handler_name(l, &chip, handle_simple_irq, "simple");
		// Only this test's lines take part in the probe.
		for (int i = 0; i < nr_irqs; i++) {
			struct irq_desc *desc = irq_to_desc((unsigned int)i);
			bool mine = false;
			for (unsigned int l : kLines)
				mine |= (unsigned int)i == l;
			if (desc && !mine && !irq_settings_has(desc, IRQ_NOPROBE)) {
				irq_modify_status((unsigned int)i, 0, IRQ_NOPROBE);
				excluded.push_back((unsigned int)i);
			}
		}
		irqt::log.clear();
	}
	void TearDown() override
	{
		irqt::on_msleep = nullptr;
		for (unsigned int i : excluded)
			irq_modify_status(i, IRQ_NOPROBE, 0);
		for (unsigned int l : kLines)
			irq_free_descs(l, 1);
	}
	static void fire(unsigned int irq)
	{
		struct irq_desc *desc = irq_to_desc(irq);
		desc->handle_irq(desc);
	}
	static bool started(unsigned int irq)
	{
		return irqd_has(irq_to_desc(irq), IRQD_IRQ_STARTED);
	}
	static unsigned int istate(unsigned int irq)
	{
		return irq_to_desc(irq)->istate;
	}
};

TEST_F(AutoprobeTest, EndingCalls)
{
	struct {
		const char *name;
		std::vector<unsigned int> noise;  // fire while the probe waits armed
		std::vector<unsigned int> device; // fire after probe_irq_on
		bool use_mask;                    // end with probe_irq_mask(val)
		unsigned long val;
		unsigned long want_on;
		int want;
	} cases[] = {
		{"one line fires", {}, {9}, false, 0, 1u << 3 | 1u << 5 | 1u << 9 | 1u << 20, 9},
		{"none fires", {}, {}, false, 0, 1u << 3 | 1u << 5 | 1u << 9 | 1u << 20, 0},
		{"two fire: the negated lowest", {}, {20, 5}, false, 0, 1u << 3 | 1u << 5 | 1u << 9 | 1u << 20, -5},
		{"above 32 is found though not in the mask", {}, {40}, false, 0,
		 1u << 3 | 1u << 5 | 1u << 9 | 1u << 20, 40},
		{"noise is dropped before the device fires", {3, 9}, {5}, false, 0, 1u << 5 | 1u << 20, 5},
		{"noise does not count as found", {9}, {}, false, 0, 1u << 3 | 1u << 5 | 1u << 20, 0},
		{"mask: fired lines below 16 and val", {}, {3, 5, 20}, true, ~0ul, 1u << 3 | 1u << 5 | 1u << 9 | 1u << 20,
		 1 << 3 | 1 << 5},
		{"mask is limited by val", {}, {3, 5}, true, 1u << 5, 1u << 3 | 1u << 5 | 1u << 9 | 1u << 20, 1 << 5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<unsigned int> sleeps;
		irqt::on_msleep = [&](unsigned int ms) {
			sleeps.push_back(ms);
			if (ms == 100)
				for (unsigned int l : c.noise)
					fire(l);
		};
		int waits = irqt::async_waits;
		unsigned long on = probe_irq_on();
		EXPECT_EQ(irqt::async_waits, waits + 1);
		EXPECT_EQ(sleeps, (std::vector<unsigned int>{20, 100}));
		EXPECT_EQ(on, c.want_on);
		for (unsigned int l : kLines) {
			bool noise = false;
			for (unsigned int n : c.noise)
				noise |= n == l;
			EXPECT_EQ(started(l), !noise) << l;
			EXPECT_EQ(!!(istate(l) & IRQS_AUTODETECT), !noise) << l;
		}
		for (unsigned int l : c.device)
			fire(l);
		int got = c.use_mask ? (int)probe_irq_mask(c.val) : probe_irq_off(c.val);
		EXPECT_EQ(got, c.want);
		for (unsigned int l : kLines) {
			EXPECT_FALSE(started(l)) << l;
			EXPECT_FALSE(istate(l) & IRQS_AUTODETECT) << l;
		}
	}
}

// The chip hears of the probe before the line starts; lines in use or
// marked as not probeable are neither typed, started nor reported.
TEST_F(AutoprobeTest, UsedAndExcludedLinesAreLeftAlone)
{
	ASSERT_EQ(request_irq(5, hard, 0, "user", &cookie), 0);
	irq_modify_status(20, 0, IRQ_NOPROBE);
	irqt::log.clear();

	unsigned long on = probe_irq_on();
	EXPECT_EQ(on, 1u << 3 | 1u << 9);
	EXPECT_NE(irqt::log.find("type3=16 unmask3"), std::string::npos) << irqt::log;
	EXPECT_EQ(irqt::log.find("type5"), std::string::npos) << irqt::log;
	EXPECT_EQ(irqt::log.find("type20"), std::string::npos) << irqt::log;
	EXPECT_FALSE(started(20));
	EXPECT_FALSE(istate(20) & IRQS_AUTODETECT);

	fire(5); // handled by its owner: not a probe result
	fire(20);
	EXPECT_EQ(probe_irq_off(0), 0);
	EXPECT_TRUE(started(5));
	EXPECT_NE(free_irq(5, &cookie), nullptr);
	irq_modify_status(20, IRQ_NOPROBE, 0);
}

} // namespace
