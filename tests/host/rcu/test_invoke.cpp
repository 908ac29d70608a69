// Callback invocation shared by every flavour.
#include <gtest/gtest.h>

#include <orvek/types.h>

#include "kernel/rcu/rcu.h"
#include "host_support.h"

static int dumped;

// The slab diagnostics; records that the object was reported.
extern "C" __attribute__((weak)) bool kmem_dump_obj(void *object)
{
	(void)object;
	dumped++;
	return true;
}

namespace {

int calls;
void count_cb(rcu_head *h)
{
	EXPECT_EQ(h->func, nullptr) << "func is cleared before the call";
	calls++;
}

TEST(RcuInvoke, CallsAndClearsFunction)
{
	rcu_head h{};
	h.func = count_cb;
	calls = 0;
	EXPECT_TRUE(rcu_invoke_callback(&h));
	EXPECT_EQ(calls, 1);
}

// A head whose function reads NULL at invocation (freed or queued twice)
// is reported and skipped instead of being called through address 0.
TEST(RcuInvoke, NullFunctionReportedAndSkipped)
{
	rcu_head h{};
	h.func = nullptr;
	dumped = 0;
	host::printk_clear();
	EXPECT_FALSE(rcu_invoke_callback(&h));
	EXPECT_EQ(dumped, 1);
	EXPECT_NE(host::printk_log().find("NULL function"), std::string::npos);
}

} // namespace
