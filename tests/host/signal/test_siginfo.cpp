// The siginfo ABI: layout classes by signal and code, the codes whose
// layout is known, the expansion-area check, and the conversions between
// the kernel record and the 32-bit user record.
#include <gtest/gtest.h>
#include <cstring>
#include "probe.h"

namespace {

// Signal numbers and codes as user space knows them.
enum { ILL = 4, TRAP = 5, BUS = 7, FPE = 8, USR1 = 10, SEGV = 11, ALRM = 14, CHLD = 17, POLL = 29, SYS = 31, RTMIN = 32 };

TEST(SiginfoLayout, ClassesBySignalAndCode)
{
	static const struct {
		unsigned int sig;
		int code;
		int expect;
	} cases[] = {
		{SEGV, 1, P_SIL_FAULT},		 {SEGV, 3, P_SIL_FAULT_BNDERR},	  {SEGV, 4, P_SIL_FAULT_PKUERR},
		{SEGV, 9, P_SIL_FAULT},		 {SEGV, 10, P_SIL_KILL},	  {BUS, 4, P_SIL_FAULT_MCEERR},
		{BUS, 5, P_SIL_FAULT_MCEERR},	 {BUS, 2, P_SIL_FAULT},		  {TRAP, 6, P_SIL_FAULT_PERF_EVENT},
		{TRAP, 1, P_SIL_FAULT},		 {ILL, 11, P_SIL_FAULT},	  {ILL, 12, P_SIL_KILL},
		{FPE, 15, P_SIL_FAULT},		 {CHLD, 1, P_SIL_CHLD},		  {CHLD, 6, P_SIL_CHLD},
		{CHLD, 7, P_SIL_KILL},		 {POLL, 1, P_SIL_POLL},		  {SYS, 1, P_SIL_SYS},
		{SYS, 3, P_SIL_POLL},		 {USR1, 5, P_SIL_POLL},		  {USR1, 6, P_SIL_POLL},
		{USR1, 7, P_SIL_KILL},		 {RTMIN, 3, P_SIL_POLL},	  {USR1, 0, P_SIL_KILL},
		{USR1, 0x80, P_SIL_KILL},	 {USR1, 200, P_SIL_KILL},	  {ALRM, -2, P_SIL_TIMER},
		{POLL, -5, P_SIL_POLL},		 {USR1, -1, P_SIL_RT},		  {USR1, -6, P_SIL_RT},
		{SEGV, -1, P_SIL_RT},		 {SEGV, -60, P_SIL_RT},		  {0, 1, P_SIL_POLL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(probe_siginfo_layout(c.sig, c.code), c.expect) << "sig " << c.sig << " code " << c.code;
}

TEST(SiginfoLayout, KnownCodes)
{
	static const struct {
		unsigned int sig;
		int code;
		bool known;
	} cases[] = {
		{USR1, 0x80, true}, {SEGV, 9, true},  {SEGV, 10, false}, {ILL, 11, true},  {ILL, 12, false},
		{USR1, 6, true},    {USR1, 7, false}, {USR1, 0, true},	  {USR1, -7, true}, {USR1, -8, false},
		{USR1, -60, true},  {USR1, -59, false}, {USR1, 0x81, false}, {SYS, 2, true}, {SYS, 3, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(probe_known_layout(c.sig, c.code), c.known) << "sig " << c.sig << " code " << c.code;
}

TEST(SiginfoLayout, ExpansionMustBeZero)
{
	uint8_t exp[P_INFO_SIZE - P_KINFO_SIZE] = {};
	EXPECT_TRUE(probe_expansion_clear(exp));
	for (size_t i : {size_t(0), sizeof(exp) / 2, sizeof(exp) - 1}) {
		exp[i] = 1;
		EXPECT_FALSE(probe_expansion_clear(exp)) << i;
		exp[i] = 0;
	}
}

struct Field {
	size_t off64, off32, size32;  // size in the 32-bit record
	uint64_t value;		      // as stored in the kernel record
	unsigned size64;
};

struct Record {
	const char *what;
	int sig, code;
	Field fields[5];
};

void put(uint8_t *b, size_t off, uint64_t v, unsigned size)
{
	std::memcpy(b + off, &v, size);
}

uint64_t get(const uint8_t *b, size_t off, unsigned size)
{
	uint64_t v = 0;
	std::memcpy(&v, b + off, size);
	return v;
}

// Each class's fields land at their 32-bit offsets and come back intact.
TEST(SiginfoCompat, RoundTripsByClass)
{
	static const Record records[] = {
		{"kill", USR1, 0, {{16, 12, 4, 42, 4}, {20, 16, 4, 1000, 4}}},
		{"timer", ALRM, -2, {{16, 12, 4, 5, 4}, {20, 16, 4, 6, 4}, {24, 20, 4, 77, 4}}},
		{"poll", POLL, 1, {{16, 12, 4, 0xfffffffffffffffbULL, 8}, {24, 16, 4, 9, 4}}},
		{"fault", SEGV, 1, {{16, 12, 4, 0x8048000, 8}}},
		{"bnderr", SEGV, 3, {{16, 12, 4, 0x1000, 8}, {32, 20, 4, 0x2000, 8}, {40, 24, 4, 0x3000, 8}}},
		{"pkuerr", SEGV, 4, {{16, 12, 4, 0x1000, 8}, {32, 20, 4, 4, 4}}},
		{"mceerr", BUS, 4, {{16, 12, 4, 0x5000, 8}, {24, 16, 2, 12, 2}}},
		{"perf", TRAP, 6, {{16, 12, 4, 0x6000, 8}, {24, 16, 4, 0x1234, 8}, {32, 20, 4, 2, 4}, {36, 24, 4, 1, 4}}},
		{"chld", CHLD, 1,
		 {{16, 12, 4, 7, 4}, {20, 16, 4, 8, 4}, {24, 20, 4, 9, 4}, {32, 24, 4, 0xfffffffffffffff6ULL, 8},
		  {40, 28, 4, 11, 8}}},
		{"rt", RTMIN, -1, {{16, 12, 4, 1, 4}, {20, 16, 4, 2, 4}, {24, 20, 4, 0xfffffffd, 4}}},
		{"sys", SYS, 1, {{16, 12, 4, 0x7000, 8}, {24, 16, 4, 39, 4}, {28, 20, 4, 0x40000003, 4}}},
	};
	for (const auto &r : records) {
		uint8_t k[P_KINFO_SIZE] = {};
		put(k, 0, (uint32_t)r.sig, 4);
		put(k, 4, 3, 4);
		put(k, 8, (uint32_t)r.code, 4);
		for (const auto &f : r.fields) {
			if (f.size64)
				put(k, f.off64, f.value, f.size64);
		}

		uint8_t c[P_INFO_SIZE];
		std::memset(c, 0xee, sizeof(c));
		probe_to32(k, c);
		EXPECT_EQ(get(c, 0, 4), (uint64_t)(uint32_t)r.sig) << r.what;
		EXPECT_EQ(get(c, 4, 4), 3u) << r.what;
		EXPECT_EQ(get(c, 8, 4), (uint64_t)(uint32_t)r.code) << r.what;
		for (const auto &f : r.fields) {
			if (f.size64) {
				EXPECT_EQ(get(c, f.off32, f.size32), f.value & ((1ULL << (8 * f.size32)) - 1))
					<< r.what << " at " << f.off32;
			}
		}
		// Nothing outside the class's fields is left from before.
		EXPECT_EQ(c[100], 0) << r.what;

		uint8_t back[P_KINFO_SIZE];
		std::memset(back, 0xcc, sizeof(back));
		probe_from32(c, back);
		EXPECT_EQ(std::memcmp(back, k, sizeof(k)), 0) << r.what;
	}
}

// Pointers above 4 GiB are truncated on the way out and come back
// zero-extended; what lies outside a class's fields is dropped on the way in.
TEST(SiginfoCompat, WidthRules)
{
	uint8_t k[P_KINFO_SIZE] = {};
	put(k, 0, SEGV, 4);
	put(k, 8, 2, 4);
	put(k, 16, 0x1234567890ULL, 8);
	uint8_t c[P_INFO_SIZE];
	probe_to32(k, c);
	EXPECT_EQ(get(c, 12, 4), 0x34567890u);
	uint8_t back[P_KINFO_SIZE];
	probe_from32(c, back);
	EXPECT_EQ(get(back, 16, 8), 0x34567890u);

	std::memset(c, 0, sizeof(c));
	put(c, 0, POLL, 4);
	put(c, 8, 1, 4);
	put(c, 12, 0xffffffff, 4);
	c[100] = 0x55;
	probe_from32(c, back);
	EXPECT_EQ(get(back, 16, 8), 0xffffffffffffffffULL);  // band sign-extended
	for (size_t i = 28; i < P_KINFO_SIZE; i++)
		EXPECT_EQ(back[i], 0) << i;
}

} // namespace
