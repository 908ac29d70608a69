// The kernel symbol table in the booted kernel: names and addresses of
// known functions both ways, the printing forms and who may see values.
#include <orvek/cred.h>
#include <orvek/kallsyms.h>
#include <orvek/ktest.h>
#include <orvek/perf_event.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/vsprintf.h>

static noinline int kt_sym_target(int x)
{
	barrier();
	return x + 1;
}

KTEST(kallsyms, names_and_addresses_both_ways)
{
	unsigned long addr = (unsigned long)kt_sym_target;
	unsigned long size = 0, offset = 1;
	char name[KSYM_NAME_LEN], modname[64];

	KT_EXPECT_EQ(kallsyms_lookup_name("kt_sym_target"), addr);
	KT_EXPECT_EQ(kallsyms_lookup_name(""), 0UL);
	KT_EXPECT_EQ(kallsyms_lookup_name("no_such_symbol_anywhere"), 0UL);
	KT_EXPECT_EQ(lookup_symbol_attrs(addr + 2, &size, &offset, modname, name), 0);
	KT_EXPECT_STREQ(name, "kt_sym_target");
	KT_EXPECT_EQ(offset, 2UL);
	KT_EXPECT(size > 2);
	KT_EXPECT_STREQ(modname, "");
	KT_EXPECT_EQ(kallsyms_lookup_size_offset(addr, &size, &offset), 1);
	KT_EXPECT_EQ(lookup_symbol_name(0x1000, name), -ERANGE);
}

KTEST(kallsyms, printing_forms)
{
	unsigned long addr = (unsigned long)kt_sym_target;
	char buf[KSYM_SYMBOL_LEN], want[KSYM_SYMBOL_LEN];
	unsigned long size, offset;

	kallsyms_lookup_size_offset(addr, &size, &offset);
	sprint_symbol(buf, addr + 3);
	snprintf(want, sizeof(want), "kt_sym_target+0x3/%#lx", size);
	KT_EXPECT_STREQ(buf, want);
	sprint_symbol_no_offset(buf, addr + 3);
	KT_EXPECT_STREQ(buf, "kt_sym_target");
	// A return address just past the last byte still names the caller.
	sprint_backtrace(buf, addr + size);
	snprintf(want, sizeof(want), "kt_sym_target+%#lx/%#lx", size, size);
	KT_EXPECT_STREQ(buf, want);
	sprint_symbol(buf, 0x1234);
	KT_EXPECT_STREQ(buf, "0x1234");
	snprintf(buf, sizeof(buf), "%ps|%pS", (void *)kt_sym_target, (void *)(addr + 1));
	snprintf(want, sizeof(want), "kt_sym_target|kt_sym_target+0x1/%#lx", size);
	KT_EXPECT_STREQ(buf, want);
}

KTEST(kallsyms, who_sees_values)
{
	int saved_restrict = kptr_restrict, saved_paranoid = sysctl_perf_event_paranoid;
	struct {
		int restrict_mode, paranoid;
		bool privileged_sees;
	} cases[] = {
		{0, 1, true},	// everybody
		{0, 2, true},	// as for 1: the boot credentials hold the syslog capability
		{1, 2, true},
		{2, 1, false},	// nobody, however privileged
	};
	for (auto &c : cases) {
		kptr_restrict = c.restrict_mode;
		sysctl_perf_event_paranoid = c.paranoid;
		KT_EXPECT_EQ(kallsyms_show_value(&init_cred), c.privileged_sees);
	}
	kptr_restrict = saved_restrict;
	sysctl_perf_event_paranoid = saved_paranoid;
}
