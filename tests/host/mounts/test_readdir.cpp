// getdents64 and getdents over a model directory: record packing, d_off
// chaining, a buffer too small for one record, and bad names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mounts_test.h"

#include <orvek/string.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>

extern "C" long ksys_getdents64(unsigned int fd, char *dirent, unsigned int count);

namespace {

struct entry {
	std::string name;
	u64 ino;
	unsigned int type;
};
std::vector<entry> dir_entries;

// Position i is entry i; a stop leaves pos at the first entry not delivered.
int model_iterate(struct file *, struct dir_context *ctx)
{
	while ((size_t)ctx->pos < dir_entries.size()) {
		const entry &e = dir_entries[(size_t)ctx->pos];
		if (!ctx->actor(ctx, e.name.data(), (int)e.name.size(), ctx->pos, e.ino, e.type))
			break;
		ctx->pos++;
	}
	return 0;
}

const struct file_operations dir_fops = { .iterate_shared = model_iterate };
alignas(struct inode) unsigned char dir_inode_mem[sizeof(struct inode)];
struct inode &dir_inode = *reinterpret_cast<struct inode *>(dir_inode_mem);
struct file dir_file;

struct record {
	u64 ino;
	s64 off;
	u16 reclen;
	u8 type;
	std::string name;
};

std::vector<record> parse64(const char *buf, long len)
{
	std::vector<record> out;
	for (long at = 0; at < len;) {
		record r;
		memcpy(&r.ino, buf + at, 8);
		memcpy(&r.off, buf + at + 8, 8);
		memcpy(&r.reclen, buf + at + 16, 2);
		r.type = (u8)buf[at + 18];
		r.name = std::string(buf + at + 19);
		out.push_back(r);
		at += r.reclen;
	}
	return out;
}

class Getdents : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(dir_inode_mem, 0, sizeof(dir_inode_mem));
		dir_file = {};
		dir_file.f_inode = &dir_inode;
		dir_file.f_op = &dir_fops;
		mounts_test::set_fd_file(&dir_file);
		dir_entries = { { ".", 1, 4 }, { "..", 2, 4 }, { "alpha", 10, 8 }, { "a-much-longer-name", 11, 8 } };
	}
	void TearDown() override { mounts_test::set_fd_file(nullptr); }
};

TEST_F(Getdents, PacksEveryEntryWithResumeOffsets)
{
	char buf[4096];
	long n = ksys_getdents64(3, buf, sizeof(buf));
	ASSERT_GT(n, 0);
	auto recs = parse64(buf, n);
	ASSERT_EQ(recs.size(), dir_entries.size());
	for (size_t i = 0; i < recs.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(recs[i].name, dir_entries[i].name);
		EXPECT_EQ(recs[i].ino, dir_entries[i].ino);
		EXPECT_EQ(recs[i].type, dir_entries[i].type);
		EXPECT_EQ(recs[i].reclen % 8, 0);
		EXPECT_EQ(recs[i].reclen, (19 + dir_entries[i].name.size() + 1 + 7) / 8 * 8);
		EXPECT_EQ(recs[i].off, (s64)i + 1); // where to resume after it
	}
	EXPECT_EQ(dir_file.f_pos, (loff_t)dir_entries.size());
	EXPECT_EQ(ksys_getdents64(3, buf, sizeof(buf)), 0); // end of directory
}

TEST_F(Getdents, TooSmallForOneRecordIsEinval)
{
	char buf[64];
	EXPECT_EQ(ksys_getdents64(3, buf, 10), -EINVAL);
	EXPECT_EQ(dir_file.f_pos, 0);
}

TEST_F(Getdents, ExactlyOneRecordThenContinues)
{
	char buf[64];
	long n = ksys_getdents64(3, buf, 24); // "." needs 19 + 2 -> 24
	ASSERT_EQ(n, 24);
	EXPECT_EQ(parse64(buf, n)[0].name, ".");
	n = ksys_getdents64(3, buf, 24);
	ASSERT_EQ(n, 24);
	EXPECT_EQ(parse64(buf, n)[0].name, "..");
}

TEST_F(Getdents, BadNamesEndTheWalkWithEio)
{
	char buf[4096];
	dir_entries = { { "ok", 5, 8 }, { "a/b", 6, 8 } };
	long n = ksys_getdents64(3, buf, sizeof(buf));
	EXPECT_EQ(n, 24); // the record written before it is still returned
	EXPECT_EQ(ksys_getdents64(3, buf, sizeof(buf)), -EIO);
	dir_entries = { { std::string(4096, 'x'), 7, 8 } };
	dir_file.f_pos = 0;
	EXPECT_EQ(ksys_getdents64(3, buf, sizeof(buf)), -EIO);
}

TEST_F(Getdents, NotADirectoryOrRemoved)
{
	char buf[64];
	const struct file_operations plain = {};
	dir_file.f_op = &plain;
	EXPECT_EQ(ksys_getdents64(3, buf, sizeof(buf)), -ENOTDIR);
	dir_file.f_op = &dir_fops;
	dir_inode.i_flags |= IF_DEAD;
	EXPECT_EQ(ksys_getdents64(3, buf, sizeof(buf)), -ENOENT);
}

} // namespace
