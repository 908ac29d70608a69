// Contexts: the superblock flag words, the comma-separated option splitter
// and the legacy adapter's joined option text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mounts_test.h"
#include "host_support.h"

#include <orvek/string.h>
#include <orvek/cred.h>
#include <orvek/err.h>
#include <orvek/slab.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/refcount.h>
#include <orvek/sched.h>
#include <orvek/user_namespace.h>

struct user_namespace init_user_ns;

extern "C" void __put_user_ns(struct user_namespace *)
{
}

extern "C" void __put_cred(struct cred *)
{
}

namespace {

std::vector<std::pair<std::string, std::string>> seen;

int record_param(struct fs_context *, struct fs_parameter *param)
{
	seen.emplace_back(param->key, param->type == fs_value_is_string ? param->string : "(flag)");
	return 0;
}

const struct fs_context_operations recording_ops = { .parse_param = record_param };
const struct fs_context_operations no_ops = {};
struct file_system_type recording_type = { .name = "recfs" };
struct file_system_type legacy_type = { .name = "oldfs" };

struct cred test_cred;

class Context : public ::testing::Test {
protected:
	void SetUp() override
	{
		refcount_set(&init_user_ns.ns.count, 1000);
		atomic_long_set(&test_cred.usage, 1000);
		test_cred.user_ns = &init_user_ns;
		current->cred = &test_cred;
		seen.clear();
		fc = {};
		fc.ops = &recording_ops;
		fc.fs_type = &recording_type;
	}
	struct fs_context fc;
};

TEST_F(Context, SplitterSkipsEmptyItemsAndLeadingEquals)
{
	char opts[] = ",,ro,,=skipped,size=1";

	ASSERT_EQ(generic_parse_monolithic(&fc, opts), 0);
	// ro is a superblock flag word and never reaches the type.
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].first, "size");
	EXPECT_EQ(seen[0].second, "1");
	EXPECT_EQ(fc.sb_flags, (unsigned int)SBF_READ_ONLY);
	EXPECT_EQ(fc.sb_flags_mask, (unsigned int)SBF_READ_ONLY);
}

TEST_F(Context, SplitterSplitsAtFirstEquals)
{
	char opts[] = "a=b=c,flag,k=";

	ASSERT_EQ(generic_parse_monolithic(&fc, opts), 0);
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0], std::make_pair(std::string("a"), std::string("b=c")));
	EXPECT_EQ(seen[1], std::make_pair(std::string("flag"), std::string("(flag)")));
	EXPECT_EQ(seen[2], std::make_pair(std::string("k"), std::string("")));
	EXPECT_EQ(generic_parse_monolithic(&fc, nullptr), 0);
}

TEST_F(Context, FlagWordsSetAndClear)
{
	char opts[] = "ro,rw,sync,lazytime,nolazytime,mand,dirsync";

	ASSERT_EQ(generic_parse_monolithic(&fc, opts), 0);
	EXPECT_EQ(fc.sb_flags, (unsigned int)(SBF_SYNC | SBF_MAND_LOCK | SBF_DIR_SYNC));
	EXPECT_EQ(fc.sb_flags_mask,
		  (unsigned int)(SBF_READ_ONLY | SBF_SYNC | SBF_LAZY_TIME | SBF_MAND_LOCK | SBF_DIR_SYNC));
	EXPECT_TRUE(seen.empty());
}

TEST_F(Context, SourceOnceOnly)
{
	fc.ops = &no_ops;
	host::printk_clear();
	EXPECT_EQ(vfs_parse_fs_string(&fc, "source", "dev", 3), 0);
	EXPECT_STREQ(fc.source, "dev");
	EXPECT_EQ(vfs_parse_fs_string(&fc, "source", "dev2", 4), -EINVAL);
	EXPECT_NE(host::printk_log().find("Multiple sources"), std::string::npos);
	EXPECT_EQ(vfs_parse_fs_string(&fc, "other", "x", 1), -EINVAL);
	EXPECT_NE(host::printk_log().find("recfs: Unknown parameter 'other'"), std::string::npos);
	kfree(fc.source);
}

// The legacy adapter joins parameters into one page: text, separating
// comma and terminator fit in 4096 bytes, the first item counted as if it
// had a comma too.
TEST_F(Context, LegacyBoundaryExact)
{
	struct fs_context *lfc = fs_context_for_mount(&legacy_type, 0);
	ASSERT_FALSE(IS_ERR(lfc));

	// size + len + 2 <= 4096 with len = key + 1 + value for a string.
	std::string v(4096 - 2 - 1 - 1, 'v'); // key "k": 0 + (1 + 1 + 4092) + 2 = 4096
	EXPECT_EQ(vfs_parse_fs_string(lfc, "k", v.c_str(), v.size()), 0);
	put_fs_context(lfc);

	// With text gathered the comma and the terminator count too:
	// 4089 gathered + key + 2 may reach 4096 exactly, not 4097.
	lfc = fs_context_for_mount(&legacy_type, 0);
	ASSERT_FALSE(IS_ERR(lfc));
	std::string u(4087, 'u'); // "k=" + 4087 = 4089 bytes
	EXPECT_EQ(vfs_parse_fs_string(lfc, "k", u.c_str(), u.size()), 0);
	EXPECT_EQ(vfs_parse_fs_string(lfc, "abcdef", nullptr, 0), -EINVAL);
	EXPECT_EQ(vfs_parse_fs_string(lfc, "abcde", nullptr, 0), 0);
	put_fs_context(lfc);

	lfc = fs_context_for_mount(&legacy_type, 0);
	ASSERT_FALSE(IS_ERR(lfc));
	std::string w(4096 - 2 - 1 - 1 + 1, 'v'); // one more byte: 4097
	host::printk_clear();
	EXPECT_EQ(vfs_parse_fs_string(lfc, "k", w.c_str(), w.size()), -EINVAL);
	EXPECT_NE(host::printk_log().find("Cumulative options too large"), std::string::npos);
	put_fs_context(lfc);
}

TEST_F(Context, LegacyRefusesCommasAndMixing)
{
	struct fs_context *lfc = fs_context_for_mount(&legacy_type, 0);
	ASSERT_FALSE(IS_ERR(lfc));
	EXPECT_EQ(vfs_parse_fs_string(lfc, "a", "x,y", 3), -EINVAL);
	EXPECT_EQ(vfs_parse_fs_string(lfc, "a", "xy", 2), 0);
	char data[] = "b=1";
	EXPECT_EQ(parse_monolithic_mount_data(lfc, data), -EINVAL);
	put_fs_context(lfc);

	lfc = fs_context_for_mount(&legacy_type, 0);
	ASSERT_FALSE(IS_ERR(lfc));
	EXPECT_EQ(parse_monolithic_mount_data(lfc, data), 0);
	EXPECT_EQ(vfs_parse_fs_string(lfc, "c", "2", 1), -EINVAL);
	put_fs_context(lfc);
}

TEST_F(Context, MessageRingKeepsTheLastEight)
{
	struct fc_log *log = (struct fc_log *)kzalloc(sizeof(*log), GFP_KERNEL);
	log->usage = 1;
	for (int i = 1; i <= 9; i++)
		logfc(log, "p", 'e', "m%d", i);
	EXPECT_EQ((unsigned)(u8)(log->head - log->tail), 8u);
	EXPECT_STREQ(log->buffer[log->tail & 7], "e p: m2\n");
	EXPECT_STREQ(log->buffer[(log->head - 1) & 7], "e p: m9\n");
	fc.log.log = log;
	fc.ops = nullptr;
	// put_fs_context would free fc itself; release the ring directly.
	for (unsigned i = 0; i < 8; i++)
		if (log->need_free & (1U << i))
			kfree(log->buffer[i]);
	kfree(log);
}

} // namespace
