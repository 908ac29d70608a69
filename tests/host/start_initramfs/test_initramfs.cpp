// The initramfs unpacker over cpio fixtures, through the recording VFS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpio.h"
#include "host_support.h"
#include "recording_vfs.h"
#include "kernel_names.h"

#include <orvek/initrd.h>
#include <orvek/root_dev.h>

namespace {

using cpio::entry;

std::string unpack(std::string buf)
{
	char *err = unpack_to_rootfs(buf.data(), buf.size());
	return err ? err : "";
}

class Initramfs : public ::testing::Test {
protected:
	void SetUp() override
	{
		rvfs::reset();
		host::printk_clear();
	}
};

TEST_F(Initramfs, CreatesEachKindOfEntry)
{
	std::string a = cpio::archive({
		{"d", 040750, "", 1, 2, 111},
		{"d/f", 0100640, "hello", 2, 1, 222},
		{"d/l", 0120777, "f", 3, 1, 333},
		{"d/c", 020600, "", 4, 1, 444, 5, 1},
	});
	EXPECT_EQ(unpack(a), "");
	ASSERT_EQ(rvfs::tree.size(), 4u);
	EXPECT_EQ(rvfs::tree["d"].mode, 040750u);
	EXPECT_EQ(rvfs::tree["d"].mtime, 111);
	EXPECT_EQ(rvfs::tree["d/f"].data, "hello");
	EXPECT_EQ(rvfs::tree["d/f"].mode, 0100640u);
	EXPECT_EQ(rvfs::tree["d/f"].mtime, 222);
	EXPECT_EQ(rvfs::tree["d/l"].target, "f");
	EXPECT_EQ(rvfs::tree["d/l"].mtime, 333);
	EXPECT_EQ(rvfs::tree["d/c"].rdev, new_encode_dev(MKDEV(5, 1)));
}

TEST_F(Initramfs, ConcatenatedCompressedAndMixedMembers)
{
	std::string first = cpio::archive({{"a", 0100644, "A"}});
	std::string second = cpio::archive({{"b", 0100644, "B"}});
	std::string third = cpio::archive({{"c", 0100644, std::string(70000, 'c')}});

	struct Case {
		const char *what;
		std::string buf;
	} cases[] = {
		{"plain, NUL-padded", first + std::string(8, '\0') + second + third},
		{"compressed", cpio::gzip(first + second + third)},
		{"mixed", first + cpio::gzip(second) + std::string(3, '\0') + cpio::gzip(third)},
		{"NUL-padded inside a compressed member", cpio::gzip(first + std::string(512, '\0') + second + third)},
	};
	for (auto &c : cases) {
		rvfs::reset();
		EXPECT_EQ(unpack(c.buf), "") << c.what;
		EXPECT_EQ(rvfs::tree["a"].data, "A") << c.what;
		EXPECT_EQ(rvfs::tree["b"].data, "B") << c.what;
		EXPECT_EQ(rvfs::tree["c"].data.size(), 70000u) << c.what;
	}
}

TEST_F(Initramfs, ErrorTexts)
{
	std::string good = cpio::archive({{"f", 0100644, "data"}});
	std::string nonul = good;
	nonul[110 + 1] = 'x';  // the name "f" loses its terminator
	std::string gz = cpio::gzip(good);

	struct Case {
		const char *what;
		std::string buf;
		const char *error;
	} cases[] = {
		{"old portable format", cpio::archive({{"f", 0100644, "x"}}, "070707"), "incorrect cpio method used: use -H newc option"},
		{"bad magic", "0xyz" + good.substr(4), "no cpio magic"},
		{"junk between archives at an odd offset", good + std::string("\0\0\0X", 4), "broken padding"},
		{"junk between archives at an aligned offset", good + "XXXX", "invalid magic at start of compressed archive"},
		{"junk inside a compressed member", cpio::gzip(good + "XXXX"), "junk within compressed archive"},
		{"odd NUL padding inside a compressed member", cpio::gzip(good + std::string(5, '\0') + good), "broken padding"},
		{"uncompressed archive behind a member at an odd offset", cpio::gzip(good) + good, "invalid magic at start of compressed archive"},
		{"compressed member ending inside an entry", cpio::gzip(good.substr(0, 120)), "junk at the end of compressed archive"},
		{"name without terminator", nonul, "malformed archive"},
		{"crc mismatch", cpio::archive({{"f", 0100644, "data", 0, 1, 1000, 0, 0, 0, 5}}, "070702"), "bad data checksum"},
	};
	for (auto &c : cases) {
		rvfs::reset();
		EXPECT_EQ(unpack(c.buf), c.error) << c.what;
	}
	// A decoder's own error text comes first.
	rvfs::reset();
	EXPECT_NE(unpack(gz.substr(0, 12) + std::string(40, '\x55')), "");
	rvfs::reset();
	EXPECT_EQ(unpack(cpio::archive({{"f", 0100644, "data"}}, "070702")), "");
	EXPECT_EQ(rvfs::tree["f"].data, "data");
}

// An uncompressed archive that stops inside an entry must not pass for a
// complete one: the file it was writing would stand at its full length
// with a zero tail.
TEST_F(Initramfs, UncompressedArchiveEndingInsideAnEntry)
{
	std::string a = cpio::archive({{"f", 0100644, std::string(100, 'x')}, {"g", 0100644, "y"}});
	for (size_t cut : {size_t(50), size_t(112), size_t(160), size_t(240)}) {
		rvfs::reset();
		EXPECT_EQ(unpack(a.substr(0, cut)), "malformed archive") << cut;
	}
}

TEST_F(Initramfs, HardLinks)
{
	std::string a = cpio::archive({
		{"one", 0100644, "", 7, 2},
		{"two", 0100644, "shared", 7, 2},
	});
	EXPECT_EQ(unpack(a), "");
	EXPECT_EQ(rvfs::calls.size() > 0, true);
	bool linked = false, second_truncated = false;
	for (auto &c : rvfs::calls) {
		linked |= c == "link one two";
		second_truncated |= c == "open two trunc";
	}
	EXPECT_TRUE(linked);
	EXPECT_FALSE(second_truncated);
	EXPECT_EQ(rvfs::tree["two"].data, "shared");

	// Links never cross archives: the trailer empties the table.
	rvfs::reset();
	std::string b = cpio::archive({{"one", 0100644, "1", 7, 2}}) + cpio::archive({{"two", 0100644, "2", 7, 2}});
	EXPECT_EQ(unpack(b), "");
	for (auto &c : rvfs::calls)
		EXPECT_NE(c.rfind("link", 0), 0u) << c;
}

TEST_F(Initramfs, DirectoryTimesAndReplacements)
{
	std::string a = cpio::archive({
		{"d", 040755, "", 1, 2, 5000},
		{"d/f", 0100644, "x", 2, 1, 6000},
		{"e", 040755, "", 3, 2, 7000},
	});
	std::string b = cpio::archive({
		{"e", 0100644, "file now", 4, 1, 8000},  // an empty directory gives way to a file
		{"d", 040700, "", 5, 2, 9000},		 // an existing directory keeps its contents
	});
	EXPECT_EQ(unpack(a), "");
	EXPECT_EQ(rvfs::tree["d"].mtime, 5000);
	EXPECT_EQ(unpack(b), "");
	EXPECT_EQ(rvfs::tree["d"].mtime, 9000);
	EXPECT_EQ(rvfs::tree["d"].mode, 040700u);
	EXPECT_EQ(rvfs::tree["d/f"].data, "x");
	EXPECT_EQ(rvfs::tree["e"].data, "file now");
}

TEST_F(Initramfs, NameLengthLimits)
{
	std::string n4095(4095, 'n');  // 4096 bytes with the NUL
	std::string n4096(4096, 'm');
	EXPECT_EQ(unpack(cpio::archive({{n4095, 0100644, "ok"}, {n4096, 0100644, "skipped"}, {"after", 0100644, "z"}})), "");
	EXPECT_EQ(rvfs::tree.count(n4095), 1u);
	EXPECT_EQ(rvfs::tree.count(n4096), 0u);
	EXPECT_EQ(rvfs::tree["after"].data, "z");
	// The same through a decompressor, so the long names span output chunks.
	rvfs::reset();
	std::string filler = cpio::archive({{"pad", 0100644, std::string(30000, 'p')}}, "070701", false);
	EXPECT_EQ(unpack(cpio::gzip(filler + cpio::archive({{n4095, 0100644, "ok"}, {n4095 + "/x", 0120777, "t"}}))), "");
	EXPECT_EQ(rvfs::tree[n4095].data, "ok");
}

TEST_F(Initramfs, WriteErrorIsReported)
{
	rvfs::write_error = -28;
	EXPECT_EQ(unpack(cpio::archive({{"f", 0100644, "data"}})), "write error");
}

TEST_F(Initramfs, BuiltInArchive)
{
	std::string a(builtin_initramfs.data, sizeof(builtin_initramfs.data));
	EXPECT_EQ(a.find_first_not_of('\0', 480), std::string::npos);
	EXPECT_EQ(unpack(a), "");
	ASSERT_EQ(rvfs::tree.size(), 3u);
	EXPECT_EQ(rvfs::tree["dev"].mode, 040755u);
	EXPECT_EQ(rvfs::tree["root"].mode, 040700u);
	EXPECT_EQ(rvfs::tree["dev/console"].mode, 020600u);
	EXPECT_EQ(rvfs::tree["dev/console"].rdev, new_encode_dev(MKDEV(5, 1)));
	EXPECT_GT(rvfs::tree["dev"].mtime, 1700000000);
}

} // namespace
