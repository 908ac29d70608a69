// The bug table: sites emitted by the kernel's own trap macro (never
// executed here), found and reported by report_bug.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <arch/bug.h>
#include <orvek/bug.h>

namespace {
struct warn_call {
	std::string file;
	int line;
	unsigned taint;
};
std::vector<warn_call> warns;
} // namespace

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		       const char *msg)
{
	(void)caller;
	(void)regs;
	(void)msg;
	warns.push_back({file, line, taint});
}

// Sites whose traps are never reached: only their table entries matter.
static volatile int never;
static constexpr int warn_line = __LINE__ + 3;
static void sites(void)
{
	if (never) _BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | BUGFLAG_TAINT(9));
	if (never) _BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | BUGFLAG_ONCE | BUGFLAG_TAINT(9));
	if (never) _BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | BUGFLAG_NO_CUT_HERE);
	if (never) _BUG_FLAGS(ASM_UD2, 0);
}

static unsigned long site_addr(int line)
{
	for (struct bug_entry *b = __start___bug_table; b < __stop___bug_table; b++)
		if (b->line == line)
			return (unsigned long)&b->bug_addr_disp + b->bug_addr_disp;
	return 0;
}

struct BugTable : ::testing::Test {
	void SetUp() override
	{
		sites();
		warns.clear();
		host::printk_clear();
		generic_bug_clear_once();
	}
};

TEST_F(BugTable, WarningPrintsCutHereAndReports)
{
	unsigned long addr = site_addr(warn_line);
	ASSERT_NE(addr, 0u);
	EXPECT_EQ(report_bug(addr, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(host::printk_log(), "------------[ cut here ]------------\n");
	ASSERT_EQ(warns.size(), 1u);
	EXPECT_EQ(warns[0].line, warn_line);
	EXPECT_NE(warns[0].file.find("test_bug.cpp"), std::string::npos);
	EXPECT_EQ(warns[0].taint, 9u);
}

TEST_F(BugTable, OnceWarningIsSilentUntilCleared)
{
	unsigned long addr = site_addr(warn_line + 1);
	EXPECT_EQ(report_bug(addr, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(report_bug(addr, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(warns.size(), 1u);
	generic_bug_clear_once();
	EXPECT_EQ(report_bug(addr, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(warns.size(), 2u);
}

TEST_F(BugTable, NoCutHereAndBugSites)
{
	EXPECT_EQ(report_bug(site_addr(warn_line + 2), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(host::printk_log(), "");
	host::printk_clear();
	EXPECT_EQ(report_bug(site_addr(warn_line + 3), nullptr), BUG_TRAP_TYPE_BUG);
	std::string log = host::printk_log();
	EXPECT_EQ(log.find("------------[ cut here ]------------\n"), 0u);
	EXPECT_NE(log.find("kernel BUG at "), std::string::npos);
	EXPECT_NE(log.find("test_bug.cpp:" + std::to_string(warn_line + 3) + "!\n"), std::string::npos);
	EXPECT_EQ(warns.size(), 1u);
}

TEST_F(BugTable, UnknownOrNonTrapAddressIsNone)
{
	// An address with no entry, and an entry's address plus one (whose
	// bytes are not the trap instruction).
	static const unsigned char not_a_trap[] = {0x0f, 0x0b, 0x90};
	EXPECT_EQ(report_bug((unsigned long)not_a_trap, nullptr), BUG_TRAP_TYPE_NONE);
	EXPECT_EQ(report_bug(site_addr(warn_line) + 1, nullptr), BUG_TRAP_TYPE_NONE);
	EXPECT_TRUE(warns.empty());
	EXPECT_EQ(host::printk_log(), "");
}
