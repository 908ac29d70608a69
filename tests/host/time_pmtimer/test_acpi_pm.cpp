// The PM timer's registration check and verified read against scripted
// port readings: a counter that moves, wraps, goes backwards or sticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/acpi_pmtmr.h>
#include <orvek/clocksource.h>
#include <orvek/errno.h>

#include <arch/io.h>

namespace {

// Each read returns the next scripted value; past the end the last one
// repeats, or the counter climbs by one per read when climbing is set.
std::vector<u32> script;
size_t pos;
bool climbing;
u32 climb;

} // namespace

extern "C" {
u32 inl(u16 port)
{
	EXPECT_EQ(port, 0x608);
	if (pos < script.size())
		return script[pos++];
	if (climbing)
		return climb++;
	return script.empty() ? 0 : script.back();
}
u8 inb(u16)
{
	return 0;
}
void outb(u8, u16)
{
}
void udelay(unsigned long)
{
}
int __clocksource_register_scale(struct clocksource *, u32, u32)
{
	return 0;
}
}

namespace {

TEST(AcpiPm, RegistrationCheck)
{
	struct Case {
		const char *what;
		std::vector<u32> reads;
		bool climb_after;
		int want;
		const char *log;
	} cases[] = {
		{"moving counter", {}, true, 0, ""},
		{"wrap from 0xFFFFF0 to 0x10", {0xFFFFF0, 0x10}, true, 0, ""},
		{"ordinary increase to 0x100000", {0x0FFFF0, 0x100000}, true, 0, ""},
		{"backwards to 0x8000", {0xFFFFF0, 0x8000}, false, -EINVAL,
		 "PM-Timer had inconsistent results: 0xfffff0, 0x8000 - aborting.\n"},
		{"stuck at 0x1234", {0x1234}, false, -ENODEV,
		 "PM-Timer failed consistency check  (0x1234) - aborting.\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		script = c.reads;
		pos = 0;
		climbing = c.climb_after;
		climb = 0x200000;
		pmtmr_ioport = 0x608;
		host::printk_clear();
		EXPECT_EQ(acpi_pm_check_counter(), c.want);
		EXPECT_EQ(host::printk_log(), c.log);
		// A failing timer is dropped, so that nothing reads it later.
		EXPECT_EQ(pmtmr_ioport, c.want ? 0u : 0x608u);
	}
}

// Three reads must come in order (one wrap allowed) before the middle
// one counts; an out-of-order triple is read again.
TEST(AcpiPm, VerifiedRead)
{
	struct Case {
		const char *what;
		std::vector<u32> reads;
		u32 want;
	} cases[] = {
		{"in order", {10, 11, 12}, 11},
		{"wrapping between the second and third", {0xFFFFFE, 0xFFFFFF, 1}, 0xFFFFFF},
		{"garbage middle read, then in order", {10, 5000, 12, 20, 21, 22}, 21},
	};
	pmtmr_ioport = 0x608;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		script = c.reads;
		pos = 0;
		climbing = false;
		EXPECT_EQ(acpi_pm_read_verified(), c.want);
	}
}

} // namespace
