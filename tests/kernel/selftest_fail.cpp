// A suite that fails on purpose: registered as expected to fail, it proves
// that the runner reports a failed case.
#include <orvek/ktest.h>

KTEST(selftest_fail, passes)
{
	KT_EXPECT_EQ(1 + 1, 2);
}

KTEST(selftest_fail, fails)
{
	KT_EXPECT_EQ(1 + 1, 3);
}
