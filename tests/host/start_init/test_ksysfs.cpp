// /sys/kernel/boot_params contents over a crafted setup_data chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles.h"
#include "kernel_names.h"

#include <arch/bootparam.h>
#include <orvek/errno.h>
#include <orvek/io.h>
#include <orvek/string.h>

#include "../../../arch/x86/kernel/ksysfs.h"

// The chain lives in host memory; a "physical" address is the pointer.
extern "C" void *memremap(resource_size_t offset, size_t size, unsigned long flags)
{
	(void)size;
	(void)flags;
	return (void *)offset;
}

extern "C" void memunmap(void *addr)
{
	(void)addr;
}

namespace {

// A node: the 16-byte header and its payload.
struct node {
	alignas(8) unsigned char bytes[64];
	struct setup_data *hdr()
	{
		return (struct setup_data *)bytes;
	}
	unsigned char *payload()
	{
		return bytes + sizeof(struct setup_data);
	}
	void set(u64 next, u32 type, u32 len)
	{
		hdr()->next = next;
		hdr()->type = type;
		hdr()->len = len;
	}
};

TEST(BootParamsSysfs, SetupDataChain)
{
	static char target[4] = {'W', 'X', 'Y', 'Z'};
	static node n0, n1, n2;
	n0.set((u64)&n1, 1, 3);
	memcpy(n0.payload(), "abc", 3);
	n1.set((u64)&n2, SETUP_RNG_SEED, 0);  // wiped by the set-up
	struct {
		u32 type, reserved;
		u64 len, addr;
	} ind = {5, 0, sizeof(target), (u64)target};
	n2.set(0, SETUP_INDIRECT, sizeof(ind));
	memcpy(n2.payload(), &ind, sizeof(ind));

	boot_params.hdr.version = 0x20f;
	boot_params.hdr.setup_data = (u64)&n0;
	char buf[64] = {};
	ASSERT_EQ(boot_params_version_show(buf), 7);
	EXPECT_STREQ(buf, "0x020f\n");

	int nr = -1;
	EXPECT_EQ(setup_data_total_num(boot_params.hdr.setup_data, &nr), 0);
	EXPECT_EQ(nr, 3);
	size_t sizes[3];
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(setup_data_size(i, &sizes[i]), 0);
	EXPECT_EQ(sizes[0], 3u);
	EXPECT_EQ(sizes[1], 0u);
	EXPECT_EQ(sizes[2], 4u);
	EXPECT_EQ(setup_data_size(3, &sizes[0]), -EINVAL);

	struct Case {
		int nr;
		const char *type;
	} types[] = {{0, "0x1\n"}, {1, "0x9\n"}, {2, "0x5\n"}};
	for (auto &c : types) {
		memset(buf, 0, sizeof(buf));
		EXPECT_GT(setup_data_type_show(c.nr, buf), 0);
		EXPECT_STREQ(buf, c.type);
	}
	EXPECT_EQ(setup_data_type_show(3, buf), -EINVAL);

	struct Read {
		int nr;
		long off;
		size_t count;
		long ret;
		const char *data;
	} reads[] = {
		{0, 0, 64, 3, "abc"}, {0, 1, 1, 1, "b"}, {0, 3, 64, 0, ""}, {0, 4, 64, -EINVAL, ""},
		{1, 0, 64, 0, ""},    {2, 0, 64, 4, "WXYZ"},
	};
	for (auto &r : reads) {
		memset(buf, 0, sizeof(buf));
		EXPECT_EQ(setup_data_data_read(r.nr, buf, r.off, r.count), r.ret) << r.nr << " " << r.off;
		EXPECT_STREQ(buf, r.data);
	}

	boot_params.hdr.setup_data = 0;
	EXPECT_EQ(setup_data_total_num(0, &nr), 0);
	EXPECT_EQ(nr, 0);
}

} // namespace
