// The tmpfs "size" option: byte counts with binary suffixes, percentages
// of RAM, and what is refused.
#include <gtest/gtest.h>

extern "C" bool shmem_parse_size(const char *str, unsigned long ram_pages, unsigned long long *bytes);

namespace {

struct SizeCase {
	const char *text;
	unsigned long ram_pages;
	bool ok;
	unsigned long long bytes;
};

const SizeCase kCases[] = {
	{"0", 1000, true, 0},
	{"4096", 1000, true, 4096},
	{"16k", 1000, true, 16384},
	{"16K", 1000, true, 16384},
	{"3m", 1000, true, 3ULL << 20},
	{"2G", 1000, true, 2ULL << 30},
	{"1t", 1000, true, 1ULL << 40},
	{"0x1000", 1000, true, 4096},
	// Percentages of RAM: pages * 4096 * value / 100.
	{"50%", 1000, true, 1000ULL * 4096 * 50 / 100},
	{"1%", 333, true, 333ULL * 4096 / 100},
	{"100%", 262144, true, 262144ULL * 4096},
	// Anything after the number or the percent sign is refused.
	{"50%x", 1000, false, 0},
	{"10q", 1000, false, 0},
	{"12kb", 1000, false, 0},
	{"", 1000, true, 0},
};

class ShmemSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ShmemSize, Parses)
{
	const SizeCase &c = GetParam();
	unsigned long long bytes = 12345;

	EXPECT_EQ(shmem_parse_size(c.text, c.ram_pages, &bytes), c.ok) << c.text;
	if (c.ok)
		EXPECT_EQ(bytes, c.bytes) << c.text;
	else
		EXPECT_EQ(bytes, 12345ULL) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ShmemSize, ::testing::ValuesIn(kCases));

} // namespace
