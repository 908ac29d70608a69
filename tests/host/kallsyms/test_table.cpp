// The symbol table decoder on tables built by the generator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_view.h"

#include <orvek/errno.h>
#include <orvek/kallsyms.h>

using kallsyms_gen::Sym;

namespace {

constexpr uint64_t kBase = 0xffffffff81000000ULL;

struct Fixture {
	std::vector<Sym> syms;
	kallsyms_gen::Table gen;
	kallsyms_table t;

	Fixture(std::vector<Sym> s, unsigned long end, unsigned long ib = 0, unsigned long ie = 0)
		: syms(std::move(s)), gen(kallsyms_gen::build(syms, kBase)), t(view_of(gen, syms.size(), end, ib, ie))
	{
	}

	std::string name_at(unsigned long addr, unsigned long *size = nullptr, unsigned long *off = nullptr)
	{
		u32 pos = kallsyms_get_symbol_pos(&t, addr, size, off);
		char buf[KSYM_NAME_LEN];
		kallsyms_expand_symbol(&t, kallsyms_get_symbol_offset(&t, pos), buf, sizeof(buf));
		return buf;
	}
};

TEST(KallsymsTable, AliasesReportTheFirstAndExtendToTheNextAddress)
{
	Fixture f({{kBase, "T_text"},
		   {kBase + 0x10, "Tfirst"},
		   {kBase + 0x10, "talias"},
		   {kBase + 0x10, "Wweak_alias"},
		   {kBase + 0x40, "tnext"}},
		  kBase + 0x100);
	unsigned long size, off;
	EXPECT_EQ(f.name_at(kBase + 0x10, &size, &off), "first");
	EXPECT_EQ(size, 0x30u);
	EXPECT_EQ(off, 0u);
	EXPECT_EQ(f.name_at(kBase + 0x3f, &size, &off), "first");
	EXPECT_EQ(off, 0x2fu);
	EXPECT_EQ(f.name_at(kBase + 0x40), "next");
	EXPECT_EQ(f.name_at(kBase + 0xf), "_text");
}

TEST(KallsymsTable, LastSymbolRunsToTheImageOrInitTextEnd)
{
	Fixture f({{kBase, "T_text"}, {kBase + 0x1000, "Tlast_init"}}, kBase + 0x8000, kBase + 0x1000, kBase + 0x1800);
	unsigned long size, off;
	EXPECT_EQ(f.name_at(kBase + 0x1004, &size, &off), "last_init");
	EXPECT_EQ(size, 0x800u);
	EXPECT_EQ(off, 4u);
	// Past the init text, the extent is the image's.
	f.name_at(kBase + 0x2000, &size, &off);
	EXPECT_EQ(size, 0x7000u);
}

TEST(KallsymsTable, LongNamesUseTwoLengthBytesAndCutAtTheBuffer)
{
	// A name of distinct pairs cannot be compressed: more than 127 tokens.
	std::string long_name;
	for (int i = 0; i < 300; i++)
		long_name += (char)('!' + (i * 7) % 90);
	Fixture f({{kBase, "Tshort"}, {kBase + 8, "T" + long_name}, {kBase + 16, "Tafter"}}, kBase + 32);
	EXPECT_EQ(f.name_at(kBase + 8), long_name);
	EXPECT_EQ(f.name_at(kBase + 16), "after");

	char small[10];
	u32 next = kallsyms_expand_symbol(&f.t, kallsyms_get_symbol_offset(&f.t, 1), small, sizeof(small));
	EXPECT_EQ(std::string(small), long_name.substr(0, 9));
	EXPECT_EQ(next, kallsyms_get_symbol_offset(&f.t, 2)) << "a cut expansion still skips the whole entry";
	EXPECT_EQ(kallsyms_get_symbol_type(&f.t, kallsyms_get_symbol_offset(&f.t, 1)), 'T');
}

TEST(KallsymsTable, MarkersLocateEntriesInEveryGroup)
{
	std::vector<Sym> syms;
	for (int i = 0; i < 700; i++)
		syms.push_back({kBase + 16 * (uint64_t)i, (i % 2 ? "t" : "T") + std::string("sym_") + std::to_string(i)});
	Fixture f(syms, kBase + 16 * 700);
	ASSERT_EQ(f.gen.markers.size(), 3u);
	for (int i : {0, 1, 255, 256, 257, 511, 512, 699}) {
		EXPECT_EQ(f.name_at(kBase + 16 * (uint64_t)i + 3), "sym_" + std::to_string(i));
		EXPECT_EQ(kallsyms_get_symbol_type(&f.t, kallsyms_get_symbol_offset(&f.t, i)), i % 2 ? 't' : 'T');
	}
}

TEST(KallsymsTable, NameLookupFindsEveryCopyInSortedOrder)
{
	Fixture f({{kBase, "Tzeta"},
		   {kBase + 0x10, "tdup"},
		   {kBase + 0x20, "Talpha"},
		   {kBase + 0x30, "tdup"},
		   {kBase + 0x40, "Tdu"},
		   {kBase + 0x50, "tdupe"}},
		  kBase + 0x60);
	u32 start, end;
	ASSERT_EQ(kallsyms_lookup_names_in(&f.t, "dup", &start, &end), 0);
	EXPECT_EQ(end - start, 1u);
	EXPECT_EQ(kallsyms_sym_address(&f.t, kallsyms_get_symbol_seq(&f.t, start)), kBase + 0x10);
	EXPECT_EQ(kallsyms_sym_address(&f.t, kallsyms_get_symbol_seq(&f.t, end)), kBase + 0x30);
	for (const char *missing : {"", "d", "dupx", "omega", "zz"})
		EXPECT_EQ(kallsyms_lookup_names_in(&f.t, missing, &start, nullptr), -ESRCH) << missing;
	ASSERT_EQ(kallsyms_lookup_names_in(&f.t, "zeta", &start, nullptr), 0);
	EXPECT_EQ(kallsyms_sym_address(&f.t, kallsyms_get_symbol_seq(&f.t, start)), kBase);
}

TEST(KallsymsTable, EmptyTableKnowsNoName)
{
	Fixture f({}, kBase);
	u32 start;
	EXPECT_EQ(kallsyms_lookup_names_in(&f.t, "anything", &start, nullptr), -ESRCH);
}

TEST(KallsymsNames, CxxNamesAreShownAsInTheSource)
{
	struct {
		const char *mangled, *shown;
	} cases[] = {
		{"start_kernel", "start_kernel"},
		{"_ZL14fire_warn_oncev", "fire_warn_once"},
		{"_ZN13vsprintf_impl7pointerEPKcPcS2_Pv11printf_spec", "vsprintf_impl::pointer"},
		{"_ZN12_GLOBAL__N_16numberEPcS0_y11printf_spec", "number"},
		{"_ZNK3foo3barEv", "foo::bar"},
		{"_Znot_a_mangled_name", "_Znot_a_mangled_name"},
	};
	for (auto &c : cases)
		EXPECT_EQ(kallsyms_gen::display_name(c.mangled), c.shown) << c.mangled;
}

} // namespace
