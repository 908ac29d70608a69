// Name hash, path formatting and symlink text.
#include <gtest/gtest.h>

#include <string>

#include "kernfs_support.h"
#include "../../../fs/kernfs/kernfs-internal.h"

TEST(KernfsNameHash, KnownValueAndReservedPositionsNeverProduced)
{
	EXPECT_EQ(kernfs_name_hash("abc", nullptr), 832539520U);
	EXPECT_NE(kernfs_name_hash("abc", reinterpret_cast<const void *>(0x1000)), 832539520U);

	// 0, 1 and 0x7FFFFFFF are the listing positions of ".", ".." and the
	// end; bytes above 0x7F are widened as signed.
	for (unsigned int i = 0; i < 200000; i++) {
		char name[8] = {static_cast<char>(i & 0xff), static_cast<char>((i >> 8) | 0x80),
				static_cast<char>(1 + (i >> 16)), 0};
		if (!name[0])
			name[0] = 'x';
		unsigned int h = kernfs_name_hash(name, reinterpret_cast<const void *>(static_cast<uintptr_t>(i % 3)));
		ASSERT_GE(h, 2U) << i;
		ASSERT_LT(h, 0x7fffffffU) << i;
	}
}

TEST(KernfsPath, FormatsRelativePathsAndBoundsTheBuffer)
{
	kt::tree t;
	struct kernfs_node *a = t.dir(t.kn, "a");
	struct kernfs_node *b = t.dir(a, "b");
	struct kernfs_node *c = t.dir(b, "c");
	struct kernfs_node *x = t.dir(a, "x");
	struct kernfs_node *y = t.dir(x, "y");
	struct kernfs_node *lng = t.dir(t.kn, "abcdefghij");
	char buf[64];

	struct {
		struct kernfs_node *to, *from;
		size_t buflen;
		int ret;
		const char *text;
	} cases[] = {
		{c, nullptr, sizeof(buf), 6, "/a/b/c"},
		{c, t.kn, sizeof(buf), 6, "/a/b/c"},
		{c, x, sizeof(buf), 7, "/../b/c"},
		{b, y, sizeof(buf), 8, "/../../b"},
		{t.kn, t.kn, sizeof(buf), 1, "/"},
		{nullptr, t.kn, sizeof(buf), 6, "(null)"},
		// The "/.." part must fit whole.
		{b, y, 6, -E2BIG, nullptr},
		// A name part is cut silently.
		{lng, nullptr, 6, 5, "/abcd"},
	};
	for (auto &tc : cases) {
		memset(buf, 0x7f, sizeof(buf));
		int ret = kernfs_path_from_node(tc.to, tc.from, buf, tc.buflen);
		EXPECT_EQ(ret, tc.ret) << (tc.text ? tc.text : "E2BIG");
		if (tc.text)
			EXPECT_STREQ(buf, tc.text);
	}

	EXPECT_EQ(kernfs_path_from_node(c, nullptr, nullptr, 0), -EINVAL);

	EXPECT_EQ(kernfs_name(t.kn, buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "/");
	EXPECT_EQ(kernfs_name(nullptr, buf, sizeof(buf)), 6);
	EXPECT_STREQ(buf, "(null)");
	EXPECT_EQ(kernfs_name(lng, buf, 4), 10);
	EXPECT_STREQ(buf, "abc");
}

TEST(KernfsSymlink, TextIsRelativeToTheLinksDirectory)
{
	kt::tree t;
	struct kernfs_node *a = t.dir(t.kn, "a");
	struct kernfs_node *b = t.dir(a, "b");
	struct kernfs_node *c = t.dir(a, "c");
	struct kernfs_node *d = t.dir(c, "d");
	struct kernfs_node *x = t.dir(t.kn, "x");
	struct kernfs_node *y = t.dir(x, "y");
	struct kernfs_node *z = t.dir(y, "z");

	struct {
		struct kernfs_node *dir, *target;
		const char *text;
	} cases[] = {
		{b, d, "../c/d"},
		{t.kn, y, "x/y"},
		{z, d, "../../../a/c/d"},
		{a, d, "c/d"},
		{d, a, "../../../a"},
	};
	std::string page(4096, '\0');
	for (auto &tc : cases) {
		std::fill(page.begin(), page.end(), '\0');
		EXPECT_EQ(kernfs_get_target_path(tc.dir, tc.target, page.data()), 0) << tc.text;
		EXPECT_STREQ(page.c_str(), tc.text);
	}

	// A link to the root itself has no names below a common directory.
	EXPECT_EQ(kernfs_get_target_path(b, t.kn, page.data()), -EINVAL);
	EXPECT_EQ(kernfs_get_target_path(t.kn, t.kn, page.data()), -EINVAL);

	// A link pins its target: the target's memory outlives its removal.
	struct kernfs_node *link = kernfs_create_link(b, "to_d", d);
	ASSERT_FALSE(IS_ERR(link));
	EXPECT_EQ(kernfs_type(link), KERNFS_LINK);
	EXPECT_EQ(link->mode, 0120777);
	int before = atomic_read(&d->count);
	kernfs_remove(c);
	EXPECT_EQ(atomic_read(&d->count), before - 1);
	EXPECT_EQ(link->symlink.target_kn, d);

	EXPECT_EQ(PTR_ERR(kernfs_create_link(b, "to_d", y)), -EEXIST);
}
