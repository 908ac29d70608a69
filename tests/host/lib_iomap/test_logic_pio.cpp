// The logical PIO registry: window placement, overlap and size rules,
// translations in both directions, and lookups racing with removal.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "host_support.h"

#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/logic_pio.h>
#include <orvek/rcupdate.h>

namespace {

int nodes[16];
struct fwnode_handle *node(int n)
{
	return (struct fwnode_handle *)&nodes[n];
}

u32 dummy_in(void *, unsigned long, size_t)
{
	return 0;
}
const struct logic_pio_host_ops ops = {dummy_in, nullptr, nullptr, nullptr};

struct logic_pio_hwaddr mmio(int n, resource_size_t hw, resource_size_t size)
{
	struct logic_pio_hwaddr r = {};
	r.fwnode = node(n);
	r.hw_start = hw;
	r.size = size;
	r.flags = LOGIC_PIO_CPU_MMIO;
	return r;
}

struct logic_pio_hwaddr indirect(int n, resource_size_t size)
{
	struct logic_pio_hwaddr r = {};
	r.fwnode = node(n);
	r.size = size;
	r.flags = LOGIC_PIO_INDIRECT;
	r.ops = &ops;
	return r;
}

class LogicPioTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::printk_clear();
	}
};

TEST_F(LogicPioTest, WindowsArePackedFromPortZero)
{
	auto a = mmio(1, 0x1000, 0x1000), b = mmio(2, 0x3000, 0x100);
	ASSERT_EQ(logic_pio_register_range(&a), 0);
	ASSERT_EQ(logic_pio_register_range(&b), 0);
	EXPECT_EQ(a.io_start, 0u);
	EXPECT_EQ(b.io_start, 0x1000u);

	EXPECT_EQ(find_io_range_by_fwnode(node(2)), &b);
	EXPECT_EQ(find_io_range_by_fwnode(node(9)), nullptr);
	EXPECT_EQ(logic_pio_to_hwaddr(0x10), 0x1010u);
	EXPECT_EQ(logic_pio_to_hwaddr(0x10ff), 0x30ffu);
	EXPECT_EQ(logic_pio_trans_cpuaddr(0x3050), 0x1050ul);
	EXPECT_EQ(host::printk_log(), "");

	EXPECT_EQ(logic_pio_to_hwaddr(0x1100), ~(resource_size_t)0);
	EXPECT_NE(host::printk_log().find("LOGIC PIO: PIO entry token 0x1100 invalid\n"), std::string::npos);
	EXPECT_EQ(logic_pio_trans_cpuaddr(0x2000), ~0ul);
	EXPECT_NE(host::printk_log().find("LOGIC PIO: addr 0x0000000000002000 not registered in io_range_list\n"),
		  std::string::npos)
		<< host::printk_log();
	host::printk_clear();
	EXPECT_EQ(logic_pio_trans_hwaddr(node(1), 0x1000, 0x10), ~0ul);
	EXPECT_NE(host::printk_log().find("LOGIC PIO: IO range not found or invalid\n"), std::string::npos);

	// Same node again; overlaps, including ranges that merely touch at
	// the new range's end.
	auto again = mmio(1, 0x9000, 0x10), touch = mmio(3, 0x800, 0x800), over = mmio(4, 0x1fff, 2);
	auto after = mmio(5, 0x2000, 0x10);
	EXPECT_EQ(logic_pio_register_range(&again), -EEXIST);
	EXPECT_EQ(logic_pio_register_range(&touch), -EFAULT);
	EXPECT_EQ(logic_pio_register_range(&over), -EFAULT);
	ASSERT_EQ(logic_pio_register_range(&after), 0);
	EXPECT_EQ(after.io_start, 0x1100u);

	logic_pio_unregister_range(&after);
	logic_pio_unregister_range(&b);
	logic_pio_unregister_range(&a);
	EXPECT_EQ(find_io_range_by_fwnode(node(1)), nullptr);
}

TEST_F(LogicPioTest, SizeRulesAndBadInput)
{
	auto big = mmio(1, 0x100000, 0x20000);
	ASSERT_EQ(logic_pio_register_range(&big), 0);
	EXPECT_EQ(big.size, 0x10000u);
	EXPECT_EQ(big.io_start, 0u);
	EXPECT_NE(host::printk_log().find("LOGIC PIO: Requested IO range too big, new size set to 64K\n"),
		  std::string::npos);
	auto second = mmio(2, 0x900000, 0x10);
	EXPECT_EQ(logic_pio_register_range(&second), -E2BIG);
	auto huge = mmio(3, 0x900000, ~(resource_size_t)0);
	EXPECT_EQ(logic_pio_register_range(&huge), -E2BIG);
	logic_pio_unregister_range(&big);

	auto two = indirect(4, 2), one = indirect(5, 1), next = indirect(6, 1);
	EXPECT_EQ(logic_pio_register_range(&two), -E2BIG);
	ASSERT_EQ(logic_pio_register_range(&one), 0);
	EXPECT_EQ(one.io_start, 0xffffu);
	EXPECT_EQ(logic_pio_register_range(&next), -E2BIG);
	host::printk_clear();
	EXPECT_EQ(logic_pio_trans_hwaddr(node(5), 0, 1), 0xfffful);
	EXPECT_EQ(logic_pio_trans_hwaddr(node(5), 0x40, 2), ~0ul);
	EXPECT_NE(host::printk_log().find("LOGIC PIO: resource size 0x0000000000000002 cannot fit in IO range size "
					  "0x0000000000000001\n"),
		  std::string::npos)
		<< host::printk_log();
	logic_pio_unregister_range(&one);

	auto no_ops = indirect(7, 1);
	no_ops.ops = nullptr;
	auto no_node = mmio(0, 0, 1);
	no_node.fwnode = nullptr;
	auto no_size = mmio(8, 0x1000, 0);
	auto bad_flags = mmio(9, 0x1000, 1);
	bad_flags.flags = 2;
	EXPECT_EQ(logic_pio_register_range(nullptr), -EINVAL);
	EXPECT_EQ(logic_pio_register_range(&no_ops), -EINVAL);
	EXPECT_EQ(logic_pio_register_range(&no_node), -EINVAL);
	EXPECT_EQ(logic_pio_register_range(&no_size), -EINVAL);
	EXPECT_EQ(logic_pio_register_range(&bad_flags), -EINVAL);
}

// Readers translate without locks while a writer registers, removes and
// frees ranges; a reader that saw a freed range would trip AddressSanitizer.
TEST_F(LogicPioTest, LookupsRaceWithRemoval)
{
	auto keep = mmio(1, 0x10000, 0x100);
	ASSERT_EQ(logic_pio_register_range(&keep), 0);
	std::atomic<bool> stop{false};
	auto read = [&] {
		while (!stop) {
			EXPECT_EQ(logic_pio_to_hwaddr(0x10), 0x10010u);
			EXPECT_EQ(find_io_range_by_fwnode(node(15)), nullptr);
		}
	};
	std::thread r1(read), r2(read);
	for (int k = 0; k < 1000; k++) {
		struct logic_pio_hwaddr *r[8];
		for (int n = 0; n < 8; n++) {
			r[n] = new struct logic_pio_hwaddr(mmio(2 + n, 0x20000 + 0x1000 * n, 0x100));
			ASSERT_EQ(logic_pio_register_range(r[n]), 0);
		}
		for (int n = 0; n < 8; n++) {
			logic_pio_unregister_range(r[n]);
			delete r[n];
		}
	}
	stop = true;
	r1.join();
	r2.join();
	logic_pio_unregister_range(&keep);
}

} // namespace
