// The error-injection list: entries from the section and from a module,
// lookups by address over whole functions, skipped entries and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host_support.h"
#include "kallsyms_double.h"
#include "kernel_names.h"

#include <orvek/error-injection.h>

extern "C" noinline int ei_target_errno(int x)
{
	return x + 1;
}

extern "C" noinline void *ei_target_null(void *p)
{
	return p;
}

extern "C" noinline bool ei_target_true(int x)
{
	return x > 2;
}

ALLOW_ERROR_INJECTION(ei_target_errno, ERRNO);
ALLOW_ERROR_INJECTION(ei_target_null, NULL);
ALLOW_ERROR_INJECTION(ei_target_true, TRUE);

namespace {

unsigned long addr_of(const void *fn)
{
	return reinterpret_cast<unsigned long>(fn);
}

TEST(ErrorInject, SectionHoldsTheMarkedFunctions)
{
	ASSERT_EQ(__stop_error_injection_whitelist - __start_error_injection_whitelist, 3);
	bool seen = false;
	for (auto *e = __start_error_injection_whitelist; e < __stop_error_injection_whitelist; e++) {
		if (e->addr == addr_of((void *)ei_target_null)) {
			EXPECT_EQ(e->etype, EI_ETYPE_NULL);
			seen = true;
		}
	}
	EXPECT_TRUE(seen);
}

TEST(ErrorInject, KernelAndModuleEntries)
{
	const unsigned long e = addr_of((void *)ei_target_errno), n = addr_of((void *)ei_target_null);
	// One-byte symbols: the three functions' ranges cannot overlap.
	dd_host::clear_symbols();
	dd_host::add_symbol(e, 1);
	dd_host::add_symbol(n, 1);
	// ei_target_true is not known to the symbol table: reported, skipped.
	host::printk_clear();
	EXPECT_EQ(init_error_injection(), 0);
	const std::string log = host::printk_log();
	EXPECT_EQ(log.rfind("Failed to find error inject entry at ", 0), 0u) << log;
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

	EXPECT_TRUE(within_error_injection_list(e));
	EXPECT_FALSE(within_error_injection_list(e + 1));
	EXPECT_EQ(get_injectable_error_type(e), EI_ETYPE_ERRNO);
	EXPECT_EQ(get_injectable_error_type(n), EI_ETYPE_NULL);
	EXPECT_FALSE(within_error_injection_list(addr_of((void *)ei_target_true)));
	EXPECT_EQ(get_injectable_error_type(addr_of((void *)ei_target_true)), EI_ETYPE_NONE);

	// A module's entries come and go with the module.
	int mod;
	const unsigned long m = 0x7000000;
	dd_host::add_symbol(m, 0x40);
	dd_host::add_symbol(m + 0x40, 0x20);
	struct error_injection_entry mod_entries[] = {{m, EI_ETYPE_ERRNO_NULL}, {m + 0x40, EI_ETYPE_TRUE}};
	populate_error_injection_list(mod_entries, mod_entries + 2, &mod);
	// An entry covers its whole function; the byte behind it belongs to
	// the next one.
	EXPECT_EQ(get_injectable_error_type(m + 0x20), EI_ETYPE_ERRNO_NULL);
	EXPECT_EQ(get_injectable_error_type(m + 0x3f), EI_ETYPE_ERRNO_NULL);
	EXPECT_EQ(get_injectable_error_type(m + 0x40), EI_ETYPE_TRUE);
	EXPECT_TRUE(within_error_injection_list(m + 0x5f));
	EXPECT_FALSE(within_error_injection_list(m + 0x60));
	module_unload_ei_list(&mod);
	EXPECT_FALSE(within_error_injection_list(m));
	EXPECT_FALSE(within_error_injection_list(m + 0x50));
	EXPECT_TRUE(within_error_injection_list(e));

	// An allocation failure ends the walk: later entries are not added.
	host::kmalloc_fail_nth(1);
	populate_error_injection_list(mod_entries, mod_entries + 2, &mod);
	EXPECT_FALSE(within_error_injection_list(m));
	EXPECT_FALSE(within_error_injection_list(m + 0x40));

	module_unload_ei_list(nullptr);
	EXPECT_FALSE(within_error_injection_list(e));
	dd_host::clear_symbols();
}

TEST(ErrorInject, TypeNames)
{
	const struct {
		int etype;
		const char *name;
	} cases[] = {
		{EI_ETYPE_NONE, "(unknown)"}, {EI_ETYPE_NULL, "NULL"}, {EI_ETYPE_ERRNO, "ERRNO"},
		{EI_ETYPE_ERRNO_NULL, "ERRNO_NULL"}, {EI_ETYPE_TRUE, "TRUE"}, {5, "(unknown)"}, {-1, "(unknown)"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(error_type_string(c.etype), c.name) << c.etype;
}

} // namespace
