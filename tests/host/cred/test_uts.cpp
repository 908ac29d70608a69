// The UTS strings through their sysctl handler: reads and writes reach
// the reader's own namespace, and a write that the string handler refused
// leaves the name unchanged.
#include <gtest/gtest.h>
#include <cstring>

#include "cred_test.h"
#include <orvek/errno.h>
#include <orvek/sysctl.h>

namespace {

class Uts : public ::testing::Test {
protected:
	void SetUp() override { credtest::reset_current(); }

	int write(enum uts_proc which, const char *text)
	{
		char buf[128];
		strcpy(buf, text);
		size_t len = strlen(text);
		loff_t pos = 0;
		return proc_do_uts_string(&uts_kern_table[which], 1, buf, &len, &pos);
	}
};

TEST_F(Uts, WriteReachesOwnNamespaceOnly)
{
	EXPECT_EQ(write(UTS_PROC_HOSTNAME, "box"), 0);
	EXPECT_STREQ(credtest::current_uts()->name.nodename, "box");
	EXPECT_STREQ(init_uts_ns.name.nodename, "(none)");
	EXPECT_EQ(write(UTS_PROC_DOMAINNAME, "example"), 0);
	EXPECT_STREQ(credtest::current_uts()->name.domainname, "example");

	char buf[80] = {};
	size_t len = sizeof(buf);
	loff_t pos = 0;
	EXPECT_EQ(proc_do_uts_string(&uts_kern_table[UTS_PROC_OSTYPE], 0, buf, &len, &pos), 0);
	EXPECT_EQ(std::string(buf, len), "Orvek");
}

TEST_F(Uts, FailedWriteLeavesNameUnchanged)
{
	ASSERT_EQ(write(UTS_PROC_HOSTNAME, "before"), 0);
	const enum uts_proc which[] = {UTS_PROC_HOSTNAME, UTS_PROC_DOMAINNAME};
	for (enum uts_proc w : which) {
		char *field = w == UTS_PROC_HOSTNAME ? credtest::current_uts()->name.nodename
						     : credtest::current_uts()->name.domainname;
		const std::string old = field;
		credtest::fail_next_dostring(-EFAULT, "half-writ");
		EXPECT_EQ(write(w, "after"), -EFAULT);
		EXPECT_EQ(std::string(field), old);
	}
}

} // namespace
