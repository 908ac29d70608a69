// The boot memory test over fake physical memory in which one 8-byte word
// does not keep what is written to it.
#include "doubles.h"

#include <arch/pgtable.h>
#include <orvek/memblock.h>

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <host_support.h>
#include <string>
#include <sys/mman.h>
#include <ucontext.h>

namespace {

// The page holding the bad word is read-only. A store to it faults; the
// handler opens the page and single-steps the store, and the trap after
// it spoils the bad word and closes the page again.
u64 *bad_word;
void *bad_page;

void on_segv(int, siginfo_t *, void *ctx)
{
	mprotect(bad_page, 4096, PROT_READ | PROT_WRITE);
	((ucontext_t *)ctx)->uc_mcontext.gregs[REG_EFL] |= 0x100;
}

void on_trap(int, siginfo_t *, void *ctx)
{
	*bad_word ^= 0x10;
	mprotect(bad_page, 4096, PROT_READ);
	((ucontext_t *)ctx)->uc_mcontext.gregs[REG_EFL] &= ~0x100LL;
}

class Memtest : public ::testing::Test {
protected:
	void SetUp() override
	{
		mmdouble::init_phys();
		mmdouble::reset_memblock();
		host::printk_clear();
	}
};

TEST_F(Memtest, OneBadWordIsReservedExactly)
{
	const u64 start = 0x400000, size = 0x10000, bad = start + 0x5a38;
	memblock_add(start, size);
	memblock_reserve(start + 0x8000, 0x1000);

	bad_word = (u64 *)(page_offset_base + bad);
	bad_page = (void *)((unsigned long)bad_word & ~4095UL);
	struct sigaction sa = {}, old_segv, old_trap;
	sa.sa_flags = SA_SIGINFO;
	sa.sa_sigaction = on_segv;
	sigaction(SIGSEGV, &sa, &old_segv);
	sa.sa_sigaction = on_trap;
	sigaction(SIGTRAP, &sa, &old_trap);
	mprotect(bad_page, 4096, PROT_READ);

	char arg[] = "3";
	ASSERT_EQ(parse_memtest(arg), 0);
	early_memtest(0, 1ULL << 30);

	mprotect(bad_page, 4096, PROT_READ | PROT_WRITE);
	sigaction(SIGSEGV, &old_segv, nullptr);
	sigaction(SIGTRAP, &old_trap, nullptr);

	std::string log = host::printk_log();
	EXPECT_NE(log.find("early_memtest: # of tests: 3\n"), std::string::npos) << log;
	// Passes run from the last pattern down to the first.
	size_t p2 = log.find("pattern 5555555555555555"), p0 = log.find("pattern 0000000000000000");
	EXPECT_NE(p2, std::string::npos);
	EXPECT_LT(p2, p0);
	EXPECT_NE(log.find("  0x0000000000400000 - 0x0000000000408000 pattern"), std::string::npos) << log;
	EXPECT_NE(log.find("  0x0000000000409000 - 0x0000000000410000 pattern"), std::string::npos) << log;
	EXPECT_NE(log.find("  5555555555555555 bad mem addr 0x0000000000405a38 - 0x0000000000405a40 reserved"),
		  std::string::npos)
		<< log;
	EXPECT_TRUE(memblock_is_reserved(bad));
	EXPECT_TRUE(memblock_is_reserved(bad + 7));
	EXPECT_FALSE(memblock_is_reserved(bad - 1));
	EXPECT_FALSE(memblock_is_reserved(bad + 8));
}

TEST_F(Memtest, OffDoesNothingAndBareOptionRunsEveryPattern)
{
	memblock_add(0x400000, 0x2000);
	char zero[] = "0";
	ASSERT_EQ(parse_memtest(zero), 0);
	early_memtest(0, 1ULL << 30);
	EXPECT_EQ(host::printk_log(), "");

	ASSERT_EQ(parse_memtest(nullptr), 0);
	early_memtest(0, 1ULL << 30);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("early_memtest: # of tests: 17\n"), std::string::npos);
	// The last pass uses pattern 0, after the "ORVEKrlz" word.
	size_t named = log.find("pattern 4f5256454b726c7a"), zero_pat = log.rfind("pattern 0000000000000000");
	EXPECT_NE(named, std::string::npos) << log;
	EXPECT_LT(named, zero_pat);
	EXPECT_EQ(log.substr(log.rfind("pattern ") + 8, 16), "0000000000000000");
}

} // namespace
