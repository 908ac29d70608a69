// Allocating printers and error names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/string.h>
#include <orvek/errname.h>
#include <orvek/errno.h>
#include <orvek/kasprintf.h>
#include <orvek/slab.h>

extern "C" void kfree_const(const void *p);

namespace {

TEST(Kasprintf, ExactSizeAllocation)
{
	char *s = kasprintf(GFP_KERNEL, "%s-%d", "eth", 3);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "eth-3");
	EXPECT_EQ(host::last_tracked_size(), 6u);
	kfree(s);

	std::string long_text(3000, 'x');
	s = kasprintf(GFP_KERNEL, "<%s>", long_text.c_str());
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(std::string(s), "<" + long_text + ">");
	kfree(s);

	host::kmalloc_fail_nth(1);
	EXPECT_EQ(kasprintf(GFP_KERNEL, "%d", 1), nullptr);
}

const char *vconst(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *s = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return s;
}

TEST(Kasprintf, ConstFormsReturnReadOnlyData)
{
	static const char rodata[] = "fixed-name\0other";
	host::set_rodata(rodata, sizeof(rodata));
	EXPECT_EQ(vconst(rodata), rodata);
	EXPECT_EQ(vconst("%s", rodata + 11), rodata + 11);

	char writable[] = "mutable";
	const char *copy = vconst("%s", writable);
	ASSERT_NE(copy, writable);
	EXPECT_STREQ(copy, "mutable");
	kfree_const(copy);
	const char *fmt = vconst("%s.%d", "a", 1);
	EXPECT_STREQ(fmt, "a.1");
	kfree_const(fmt);
	host::set_rodata(nullptr, 0);
}

TEST(Errname, Table)
{
	const struct {
		int err;
		const char *want;
	} cases[] = {
		{-12, "-ENOMEM"}, {12, "ENOMEM"},	   {0, nullptr},	  {-41, nullptr},
		{-58, nullptr},	  {-517, "-EPROBE_DEFER"}, {-531, nullptr},	  {-11, "-EAGAIN"},
		{-35, "-EDEADLK"}, {-1, "-EPERM"},	   {-133, "-EHWPOISON"},  {134, nullptr},
		{-512, "-ERESTARTSYS"}, {-520, nullptr},   {530, "ERECALLCONFLICT"}, {511, nullptr},
		{-2147483647 - 1, nullptr},
	};
	for (const auto &c : cases) {
		const char *got = errname(c.err);
		if (!c.want) {
			EXPECT_EQ(got, nullptr) << c.err;
		} else {
			EXPECT_STREQ(got, c.want) << c.err;
		}
	}
}

} // namespace
