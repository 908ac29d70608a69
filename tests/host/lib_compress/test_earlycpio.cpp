#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"
#include "tools_ref.h"

#include "kernel_names.h"

#include <orvek/earlycpio.h>

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<u8>;

// An archive made by cpio from files with the given names and contents,
// in the given order (directories where the content is null).
bytes make_archive(const std::vector<std::pair<std::string, const char *>> &entries)
{
	fs::path dir = fs::temp_directory_path() / ("orvek-cpio-" + std::to_string(getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir);
	std::string list;
	for (const auto &[name, content] : entries) {
		if (content) {
			fs::create_directories((dir / name).parent_path());
			std::ofstream(dir / name, std::ios::binary) << content;
		} else {
			fs::create_directories(dir / name);
		}
		list += name + "\n";
	}
	std::ofstream(dir / ".list") << list;
	bytes a = ref::run_tool("(cd " + dir.string() + " && cpio -o -H newc --quiet < .list)", {});
	fs::remove_all(dir);
	return a;
}

std::string data_of(const cpio_data &cd)
{
	return std::string(static_cast<const char *>(cd.data), cd.size);
}

const std::vector<std::pair<std::string, const char *>> ucode = {
	{"kernel", nullptr},
	{"kernel/x86", nullptr},
	{"kernel/x86/microcode", nullptr},
	{"kernel/x86/microcode/AuthenticAMD.bin", "amd microcode"},
	{"kernel/x86/microcode/GenuineIntel.bin", "intel microcode!"},
	{"kernel/firmware/acpi/a-table-with-a-long-name.aml", "acpi"},
};

TEST(EarlyCpio, FindsFilesInCpioArchive)
{
	bytes img = make_archive(ucode);
	ASSERT_GT(img.size(), 110u);
	long next = -1;
	cpio_data cd = find_cpio_data("kernel/x86/microcode/", img.data(), img.size(), &next);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_STREQ(cd.name, "AuthenticAMD.bin");
	EXPECT_EQ(data_of(cd), "amd microcode");
	ASSERT_GT(next, 0);

	// Going on from *nextoff finds the next one.
	cd = find_cpio_data("kernel/x86/microcode/", img.data() + next, img.size() - next, &next);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_STREQ(cd.name, "GenuineIntel.bin");
	EXPECT_EQ(data_of(cd), "intel microcode!");

	// The directory "kernel/x86/microcode" matches too, but only regular
	// files are returned.
	cd = find_cpio_data("kernel/x86/microcode", img.data(), img.size(), nullptr);
	EXPECT_STREQ(cd.name, "/AuthenticAMD.bin");

	// A name equal to the path leaves an empty rest.
	cd = find_cpio_data("kernel/x86/microcode/GenuineIntel.bin", img.data(), img.size(), nullptr);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_STREQ(cd.name, "");

	cd = find_cpio_data("kernel/x86/microcode/Hygon", img.data(), img.size(), &next);
	EXPECT_EQ(cd.data, nullptr);
	EXPECT_EQ(cd.size, 0u);
	EXPECT_STREQ(cd.name, "");
}

TEST(EarlyCpio, LongNameIsTruncatedWithWarning)
{
	bytes img = make_archive(ucode);
	host::printk_clear();
	cpio_data cd = find_cpio_data("kernel/firmware/acpi/", img.data(), img.size(), nullptr);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_STREQ(cd.name, "a-table-with-a-lo");
	EXPECT_EQ(data_of(cd), "acpi");
	EXPECT_EQ(host::printk_log(),
		  "File kernel/firmware/acpi/a-table-with-a-long-name.aml exceeding MAX_CPIO_FILE_NAME [18]\n");
}

TEST(EarlyCpio, ConcatenatedArchivesAndOtherData)
{
	bytes first = make_archive({{"early/a.bin", "first"}});
	bytes second = make_archive({{"kernel/x86/microcode/GenuineIntel.bin", "second"}});
	ASSERT_EQ(first.size() % 4, 0u);
	bytes img = first;
	img.insert(img.end(), 64, 0); // padding between the archives
	img.insert(img.end(), second.begin(), second.end());
	cpio_data cd = find_cpio_data("kernel/x86/microcode/", img.data(), img.size(), nullptr);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_EQ(data_of(cd), "second");

	// A compressed archive first: nothing is found.
	bytes gz = ref::run_tool("gzip -c -n", second);
	gz.insert(gz.end(), second.begin(), second.end());
	EXPECT_EQ(find_cpio_data("kernel/", gz.data(), gz.size(), nullptr).data, nullptr);

	// A bare header is not examined.
	EXPECT_EQ(find_cpio_data("", second.data(), 110, nullptr).data, nullptr);
}

TEST(EarlyCpio, SizesPastTheImageStopTheSearch)
{
	bytes img = make_archive({{"a", "x"}, {"kernel/x86/microcode/GenuineIntel.bin", "intel"}});
	// The second header's file size field grows past the end.
	std::string s(img.begin(), img.end());
	size_t h = s.find("070701", 6);
	ASSERT_NE(h, std::string::npos);
	std::string big = "7ffffff0";
	std::copy(big.begin(), big.end(), img.begin() + h + 6 + 6 * 8);
	EXPECT_EQ(find_cpio_data("kernel/", img.data(), img.size(), nullptr).data, nullptr);

	// Every truncation and random damage stays inside the image; a file
	// that is found lies wholly within it.
	bytes good = make_archive(ucode);
	std::mt19937 rng(1);
	for (int i = 0; i < 2000; i++) {
		bytes bad(good.begin(), good.begin() + rng() % (good.size() + 1));
		if (!bad.empty() && i % 2)
			bad[rng() % bad.size()] = "0123456789abcdefF\0x"[rng() % 19];
		for (const char *path : {"kernel/x86/microcode/", "", "kernel"}) {
			cpio_data cd = find_cpio_data(path, bad.data(), bad.size(), nullptr);
			if (cd.data) {
				const u8 *d = static_cast<const u8 *>(cd.data);
				EXPECT_GE(d, bad.data());
				EXPECT_LE(d + cd.size, bad.data() + bad.size());
			}
		}
	}
}

} // namespace
