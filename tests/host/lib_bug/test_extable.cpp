// Exception tables keep their absolute targets through sorting and are
// searched by instruction address.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>


#include <orvek/extable.h>

namespace {
struct target {
	unsigned long insn, fixup;
	int data;
};

void set_entry(exception_table_entry &e, const target &t)
{
	e.insn = (int)(t.insn - (unsigned long)&e.insn);
	e.fixup = (int)(t.fixup - (unsigned long)&e.fixup);
	e.data = t.data;
}
} // namespace

TEST(Extable, SortKeepsTargetsAndSearchFindsEach)
{
	static char code[4096];
	std::mt19937 rng(7);
	std::vector<target> targets;
	for (int i = 0; i < 300; i++)
		targets.push_back({(unsigned long)&code[rng() % 4000], (unsigned long)&code[rng() % 4000], i});
	// Displacements are 32-bit: the table lies next to its targets, as
	// in an image.
	static std::array<exception_table_entry, 300> table;
	for (size_t i = 0; i < table.size(); i++)
		set_entry(table[i], targets[i]);

	sort_extable(table.data(), table.data() + table.size());

	std::vector<target> seen;
	for (size_t i = 0; i < table.size(); i++) {
		seen.push_back({ex_insn_addr(&table[i]), ex_fixup_addr(&table[i]), table[i].data});
		if (i)
			EXPECT_LE(ex_insn_addr(&table[i - 1]), ex_insn_addr(&table[i]));
	}
	auto key = [](const target &a, const target &b) { return a.data < b.data; };
	std::sort(seen.begin(), seen.end(), key);
	for (size_t i = 0; i < targets.size(); i++) {
		EXPECT_EQ(seen[i].insn, targets[i].insn);
		EXPECT_EQ(seen[i].fixup, targets[i].fixup);
	}

	for (const target &t : targets) {
		const exception_table_entry *e = search_extable(table.data(), table.size(), t.insn);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(ex_insn_addr(e), t.insn);
	}
	EXPECT_EQ(search_extable(table.data(), table.size(), (unsigned long)&code[4090]), nullptr);
}

TEST(Extable, SwappingEntriesThatPointAtEachOther)
{
	exception_table_entry t[2];
	// Entry 0 names entry 1's address and the reverse.
	set_entry(t[0], {(unsigned long)&t[1], (unsigned long)&t[0], 0});
	set_entry(t[1], {(unsigned long)&t[0], (unsigned long)&t[1], 1});
	sort_extable(t, t + 2);
	EXPECT_EQ(ex_insn_addr(&t[0]), (unsigned long)&t[0]);
	EXPECT_EQ(ex_fixup_addr(&t[0]), (unsigned long)&t[1]);
	EXPECT_EQ(t[0].data, 1);
	EXPECT_EQ(ex_insn_addr(&t[1]), (unsigned long)&t[1]);
	EXPECT_EQ(ex_fixup_addr(&t[1]), (unsigned long)&t[0]);
}
