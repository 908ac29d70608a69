// The flag words of the "isolcpus=" boot option.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/sched/isolation.h>

namespace {

TEST(Isolcpus, FlagWords)
{
	const struct {
		const char *text;
		int err;
		unsigned long flags;
		const char *cpulist;
		const char *log;  // expected in the kernel log, or ""
	} cases[] = {
		{"2-3", 0, HK_FLAG_DOMAIN, "2-3", ""},
		{"domain,managed_irq,1", 0, HK_FLAG_DOMAIN | HK_FLAG_MANAGED_IRQ, "1", ""},
		{"managed_irq,1", 0, HK_FLAG_MANAGED_IRQ, "1", ""},
		{"nohz,domain,0-1", 0, HK_FLAG_TICK | HK_FLAG_DOMAIN, "0-1", ""},
		{"foo,1", 0, HK_FLAG_DOMAIN, "1", "isolcpus: Skipped unknown flag foo\n"},
		{"foo_bar,nohz,3", 0, HK_FLAG_TICK, "3", "isolcpus: Skipped unknown flag foo_bar\n"},
		{"f-o,1", -EINVAL, 0, nullptr, "isolcpus: Invalid flag f-o\n"},
		{"domain,x9,1", -EINVAL, 0, nullptr, "isolcpus: Invalid flag x9\n"},
		{"domain", 0, HK_FLAG_DOMAIN, "", "isolcpus: Skipped unknown flag domain\n"},
	};
	for (auto &c : cases) {
		host::printk_clear();
		unsigned long flags = 0;
		const char *cpulist = nullptr;
		EXPECT_EQ(housekeeping_isolcpus_flags(c.text, &flags, &cpulist), c.err) << c.text;
		if (!c.err) {
			EXPECT_EQ(flags, c.flags) << c.text;
			EXPECT_STREQ(cpulist, c.cpulist) << c.text;
		}
		if (*c.log)
			EXPECT_NE(host::printk_log().find(c.log), std::string::npos) << c.text << ": " << host::printk_log();
		else
			EXPECT_EQ(host::printk_log(), "") << c.text;
	}
}

} // namespace
