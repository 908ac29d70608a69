// HPET validation on a fake register block: the period and channel-count
// limits, a stuck counter, an invalid configuration register, blocks
// without legacy replacement, the unknown-bit warnings, and the legacy
// tick device with its lost-event check.
#include <gtest/gtest.h>

#include <atomic>
#include <sanitizer/lsan_interface.h>
#include <string>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/clockchips.h>
#include <orvek/clocksource.h>
#include <orvek/errno.h>
#include <orvek/io.h>

#include <arch/hpet.h>
#include <arch/time.h>
#include <arch/tsc.h>

namespace {

alignas(64) std::atomic<u32> regs[HPET_MMAP_SIZE / 4];
int maps, unmaps;
int cs_registered;
u32 cs_freq;
struct clock_event_device *ce_dev;
u32 ce_freq;
unsigned long ce_min, ce_max;
u64 fake_tsc;
bool counter_runs;

u32 &reg(unsigned int off)
{
	return *reinterpret_cast<u32 *>(&regs[off / 4]);
}

} // namespace

extern "C" {
struct clock_event_device *global_clock_event;

void __iomem *ioremap(resource_size_t, unsigned long size)
{
	EXPECT_EQ(size, (unsigned long)HPET_MMAP_SIZE);
	maps++;
	return (void __iomem *)regs;
}

void iounmap(volatile void __iomem *)
{
	unmaps++;
}

// The block's main counter moves with the TSC while it runs.
u64 rdtsc(void)
{
	if (counter_runs)
		regs[HPET_COUNTER / 4].fetch_add(1);
	return fake_tsc += 1000;
}

void udelay(unsigned long)
{
}

int __clocksource_register_scale(struct clocksource *, u32 scale, u32 freq)
{
	cs_registered++;
	cs_freq = scale * freq;
	return 0;
}

void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	ce_dev = dev;
	ce_freq = freq;
	ce_min = min_delta;
	ce_max = max_delta;
	// ns-to-counts with shift 32, rounded up like the clock-event core.
	dev->shift = 32;
	dev->mult = (u32)((((u64)freq << 32) + 999999999) / 1000000000);
}

}

namespace {

struct Block {
	u32 id = 0x8086a201; // three channels, legacy replacement capable
	u32 period = 10000000; // 100 MHz
	u32 cfg = 0;
	u32 ch_cfg = HPET_TN_PERIODIC_CAP | HPET_TN_64BIT_CAP;
	bool counting = true;
	bool cfg_invalid = false;
};

// Runs hpet_enable on the block.
int enable(const Block &b)
{
	for (auto &r : regs)
		r = 0;
	reg(HPET_ID) = b.id;
	reg(HPET_PERIOD) = b.period;
	reg(HPET_CFG) = b.cfg_invalid ? 0xFFFFFFFF : b.cfg;
	for (unsigned int n = 0; n < 3; n++)
		reg(HPET_Tn_CFG(n)) = b.ch_cfg;
	maps = unmaps = cs_registered = 0;
	ce_dev = nullptr;
	global_clock_event = nullptr;
	hpet_address = 0xfed00000;
	boot_hpet_disable = false;
	host::printk_clear();

	counter_runs = b.counting;
	// A working block keeps its channel array for good; the test enables
	// one block after another.
	__lsan_disable();
	int ret = hpet_enable();
	__lsan_enable();
	counter_runs = false;
	return ret;
}

TEST(Hpet, Validation)
{
	struct Case {
		const char *what;
		Block b;
		int want;
		bool kept;        // the block stays usable (address kept)
		const char *log;  // exact log
	} cases[] = {
		{"legacy-capable block", Block{}, 1, true, "hpet: Clockevent registered\n"},
		{"period just below 10 GHz", Block{.period = 99999}, 0, false, ""},
		{"period just above 10 MHz", Block{.period = 100000001}, 0, false, ""},
		{"one channel", Block{.id = 0x8086a001}, 0, false, ""},
		{"counter not counting", Block{.counting = false}, 0, false, "hpet: Counter not counting. HPET disabled\n"},
		{"configuration register reads all ones", Block{.cfg_invalid = true}, 0, false,
		 "hpet: Config register invalid. Disabling HPET\n"},
		{"no legacy replacement", Block{.id = 0x80862201}, 0, true, ""},
		{"unknown global and channel bits", Block{.cfg = 0x4, .ch_cfg = 0x80 | HPET_TN_FSB_CAP}, 1, true,
		 "hpet: Global config: Unknown bits 0x4\nhpet: Channel #0 config: Unknown bits 0x80\n"
		 "hpet: Channel #1 config: Unknown bits 0x80\nhpet: Channel #2 config: Unknown bits 0x80\n"
		 "hpet: Clockevent registered\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(enable(c.b), c.want);
		EXPECT_EQ(host::printk_log(), c.log);
		EXPECT_EQ(hpet_address != 0, c.kept);
		EXPECT_EQ(unmaps, c.kept ? 0 : 1);
		// The clock source only from a working block.
		EXPECT_EQ(cs_registered, c.kept ? 1 : 0);
		if (c.kept)
			EXPECT_EQ(cs_freq, 1000000000000000ULL / c.b.period);
		EXPECT_EQ(global_clock_event != nullptr, c.want == 1);
		// A dropped block is never enabled, whatever ran before.
		if (c.want == 1 || !c.kept)
			EXPECT_EQ(is_hpet_enabled(), c.want);
	}
}

// Channel 0 in legacy mode: its device, the legacy routing bit, periodic
// programming, and the lost-event check of one-shot programming.
TEST(Hpet, LegacyTickDevice)
{
	ASSERT_EQ(enable(Block{}), 1);
	ASSERT_EQ(ce_dev, global_clock_event);
	EXPECT_STREQ(ce_dev->name, "hpet");
	EXPECT_EQ(ce_dev->rating, 50);
	EXPECT_EQ(ce_dev->features & (CE_FEAT_PERIODIC | CE_FEAT_ONESHOT), CE_FEAT_PERIODIC | CE_FEAT_ONESHOT);
	EXPECT_EQ(ce_freq, 100000000u);
	EXPECT_EQ(ce_min, 192u);
	EXPECT_EQ(ce_max, 0x7fffffffu);
	EXPECT_TRUE(reg(HPET_CFG) & HPET_CFG_LEGACY);

	// Periodic: one jiffy is 100,000 counts at 100 MHz; the second write
	// of the comparator is the period.
	reg(HPET_COUNTER) = 5000;
	EXPECT_EQ(ce_dev->set_state_periodic(ce_dev), 0);
	EXPECT_EQ(reg(HPET_Tn_CFG(0)) & 0x14C, 0x14Cu);
	EXPECT_EQ(reg(HPET_Tn_CMP(0)), 100000u);
	EXPECT_TRUE(reg(HPET_CFG) & HPET_CFG_ENABLE);

	// One-shot: a delta the counter can pass before the comparator is
	// written (under 128 counts) is reported lost.
	EXPECT_EQ(ce_dev->set_state_oneshot(ce_dev), 0);
	EXPECT_FALSE(reg(HPET_Tn_CFG(0)) & HPET_TN_PERIODIC);
	reg(HPET_COUNTER) = 0xfffffff0;
	EXPECT_EQ(ce_dev->set_next_event(127, ce_dev), -ETIME);
	EXPECT_EQ(ce_dev->set_next_event(1000, ce_dev), 0);
	EXPECT_EQ(reg(HPET_Tn_CMP(0)), 0xfffffff0u + 1000);
	EXPECT_EQ(ce_dev->set_state_shutdown(ce_dev), 0);
	EXPECT_FALSE(reg(HPET_Tn_CFG(0)) & HPET_TN_ENABLE);

	// Shutdown restores the firmware's configuration.
	hpet_disable();
	EXPECT_EQ(reg(HPET_Tn_CFG(0)), Block{}.ch_cfg);
}

} // namespace
