// statfs records: 32-bit overflow rules, unknown counts, frsize default and
// the flags the mount and superblock contribute.
#include <gtest/gtest.h>

#include "mounts_test.h"

#include <orvek/string.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/statfs.h>
#include <uapi/orvek/statfs.h>

namespace {

struct kstatfs base()
{
	struct kstatfs st;
	memset(&st, 0, sizeof(st));
	st.f_type = 0x858458f6;
	st.f_bsize = 4096;
	st.f_blocks = 1000;
	st.f_bfree = 500;
	st.f_bavail = 400;
	st.f_files = 100;
	st.f_ffree = 50;
	st.f_namelen = 255;
	st.f_frsize = 4096;
	return st;
}

TEST(Statfs, CompatOverflowTable)
{
	struct case_ {
		const char *what;
		void (*change)(struct kstatfs *);
		int compat, compat64;
	} cases[] = {
		{ "fits", [](struct kstatfs *) {}, 0, 0 },
		{ "2^32 blocks", [](struct kstatfs *s) { s->f_blocks = 1ULL << 32; }, -EOVERFLOW, 0 },
		{ "2^32 free", [](struct kstatfs *s) { s->f_bfree = 1ULL << 32; }, -EOVERFLOW, 0 },
		{ "unknown inode counts", [](struct kstatfs *s) { s->f_files = s->f_ffree = ~0ULL; }, 0, 0 },
		{ "2^32 files", [](struct kstatfs *s) { s->f_files = 1ULL << 32; }, -EOVERFLOW, 0 },
		{ "huge block size", [](struct kstatfs *s) { s->f_bsize = 1L << 33; }, -EOVERFLOW, -EOVERFLOW },
		{ "huge fragment size", [](struct kstatfs *s) { s->f_frsize = 1L << 33; }, -EOVERFLOW, -EOVERFLOW },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct kstatfs st = base();
		c.change(&st);
		struct compat_statfs cs;
		memset(&cs, 0xee, sizeof(cs));
		EXPECT_EQ(put_compat_statfs(&cs, &st), c.compat);
		if (!c.compat) {
			EXPECT_EQ(cs.f_files, (u32)st.f_files);
			for (u32 s : cs.f_spare)
				EXPECT_EQ(s, 0u);
		} else {
			EXPECT_EQ(cs.f_type, 0xeeeeeeeeu); // nothing copied
		}
		struct compat_statfs64 cs64;
		EXPECT_EQ(put_compat_statfs64(&cs64, &st), c.compat64);
		if (!c.compat64)
			EXPECT_EQ(cs64.f_blocks, st.f_blocks);
	}
}

int fake_statfs(struct dentry *, struct kstatfs *buf)
{
	buf->f_bsize = 512;
	buf->f_frsize = 0;
	return 0;
}

TEST(Statfs, FrsizeDefaultsAndFlags)
{
	const struct super_operations ops = { .statfs = fake_statfs };
	alignas(struct super_block) static unsigned char sb_mem[sizeof(struct super_block)];
	alignas(struct dentry) static unsigned char d_mem[sizeof(struct dentry)];
	memset(sb_mem, 0, sizeof(sb_mem));
	memset(d_mem, 0, sizeof(d_mem));
	auto *sb = reinterpret_cast<struct super_block *>(sb_mem);
	auto *d = reinterpret_cast<struct dentry *>(d_mem);
	sb->s_op = &ops;
	d->d_sb = sb;
	struct vfsmount mnt = {};
	struct path path = { &mnt, d };
	struct kstatfs st;

	ASSERT_EQ(vfs_statfs(&path, &st), 0);
	EXPECT_EQ(st.f_frsize, 512);
	EXPECT_EQ(st.f_flags, ST_VALID);

	mnt.mnt_flags = MTF_READ_ONLY | MTF_NOSUID | MTF_RELATIME;
	ASSERT_EQ(vfs_statfs(&path, &st), 0);
	EXPECT_EQ(st.f_flags, ST_VALID | ST_RDONLY | ST_NOSUID | ST_RELATIME);

	mnt.mnt_flags = 0;
	sb->s_flags = SBF_READ_ONLY | SBF_SYNC | SBF_LAZY_TIME;
	ASSERT_EQ(vfs_statfs(&path, &st), 0);
	EXPECT_EQ(st.f_flags, ST_VALID | ST_RDONLY | ST_SYNCHRONOUS);

	const struct super_operations none = {};
	sb->s_op = &none;
	EXPECT_EQ(vfs_statfs(&path, &st), -ENOSYS);
}

} // namespace
