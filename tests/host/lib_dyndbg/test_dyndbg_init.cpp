// Start-up: the built-in descriptor section becomes one table per run of a
// module name, the "dyndbg" boot options are applied from the saved
// command line, and the sites' own macros print exactly while enabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kallsyms_double.h"
#include "kernel_names.h"

#include <orvek/dynamic_debug.h>
#include <orvek/errno.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/vsprintf.h>

extern "C" void sites_one_a(int v);
extern "C" void sites_one_b(void);
extern "C" void sites_two_a(void);
extern "C" void sites_two_cls(void);
extern "C" void sites_three_a(void);

namespace {

// The first descriptor of every run of one module name in the section.
std::vector<struct _ddebug *> runs()
{
	std::vector<struct _ddebug *> starts;
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg; d++)
		if (starts.empty() || strcmp(starts.back()->modname, d->modname))
			starts.push_back(d);
	return starts;
}

struct _ddebug *site_of(const char *function, int class_id = _DPRINTK_CLASS_DFLT)
{
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg; d++)
		if (!strcmp(d->function, function) && (int)d->class_id == class_id)
			return d;
	return nullptr;
}

int run(const std::string &q)
{
	std::string buf = q;
	return ddebug_exec_queries(buf.data(), nullptr);
}

void va_probe(char *buf, size_t size, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	snprintf(buf, size, "%pV", &vaf);
	va_end(args);
}

TEST(DynDbgInit, SectionHoldsTheSitesOfTheMacros)
{
	ASSERT_EQ(__stop___dyndbg - __start___dyndbg, 5);
	struct _ddebug *a = site_of("sites_one_a");
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a->modname, "sites_one");
	EXPECT_STREQ(a->format, "one a %d\n");
	EXPECT_EQ(a->flags, 0u);
	EXPECT_FALSE(static_key_enabled(&a->key.dd_key_false.key));
	EXPECT_NE(strstr(a->filename, "sites_one.cpp"), nullptr);

	// A file built with DEBUG starts with its sites switched on.
	struct _ddebug *two = site_of("sites_two_a");
	ASSERT_NE(two, nullptr);
	EXPECT_STREQ(two->modname, "sites_two");
	EXPECT_EQ(two->flags, (unsigned)_DPRINTK_FLAGS_PRINT);
	EXPECT_TRUE(static_key_enabled(&two->key.dd_key_true.key));
	ASSERT_NE(site_of("sites_two_cls", 1), nullptr);

	EXPECT_STREQ(site_of("sites_three_a")->modname, "sites_one");
	ASSERT_EQ(__stop___dyndbg_classes - __start___dyndbg_classes, 1);
	EXPECT_STREQ(__start___dyndbg_classes[0].mod_name, "sites_two");
	EXPECT_EQ(__start___dyndbg_classes[0].length, 2);
}

TEST(DynDbgInit, StartUpRegistersRunsAndAppliesBootOptions)
{
	std::vector<struct _ddebug *> starts = runs();
	ASSERT_EQ(starts.size(), 3u) << "sites_one, sites_two, sites_one again";
	EXPECT_EQ(dynamic_debug_init_control(), -ENODEV);

	// A table that cannot be allocated undoes the whole start-up: no
	// tables, no boot options, no control files.
	dd_host::set_saved_command_line("dyndbg=+pm");
	host::printk_clear();
	host::kmalloc_fail_nth(2);
	EXPECT_EQ(dynamic_debug_init(), 0);
	host::kmalloc_fail_nth(0);
	EXPECT_EQ(host::printk_log(), "dyndbg: error adding module: sites_two\n");
	EXPECT_EQ(run("module sites_one +p"), 0);
	EXPECT_EQ(site_of("sites_one_a")->flags, 0u);
	EXPECT_EQ(dynamic_debug_init_control(), -ENODEV);

	dd_host::set_saved_command_line("root=/dev/sda dyndbg=\"func sites_one_a +p\" sites_two.dyndbg=-p "
					"sites_three.dyndbg=+t sites_one.dyndbg=+f other.opt=1 -- dyndbg=+m");
	ddebug_test_set_verbose(1);
	host::printk_clear();
	EXPECT_EQ(dynamic_debug_init(), 0);
	ddebug_test_set_verbose(0);
	EXPECT_NE(host::printk_log().find("dyndbg: 5 prdebugs in 3 modules, 0 KiB in ddebug tables, 0 kiB in "
					  "__dyndbg section\n"),
		  std::string::npos)
		<< host::printk_log();
	EXPECT_NE(host::printk_log().find("dyndbg: module:sites_two attached 1 classes\n"), std::string::npos);
	EXPECT_EQ(dynamic_debug_init_control(), 0);

	// Both runs of sites_one took its option; "--" ended the options.
	EXPECT_EQ(site_of("sites_one_a")->flags, (unsigned)(_DPRINTK_FLAGS_PRINT | _DPRINTK_FLAGS_INCL_FUNCNAME));
	EXPECT_EQ(site_of("sites_one_b")->flags, (unsigned)_DPRINTK_FLAGS_INCL_FUNCNAME);
	EXPECT_EQ(site_of("sites_three_a")->flags, (unsigned)_DPRINTK_FLAGS_INCL_FUNCNAME);
	EXPECT_EQ(site_of("sites_two_a")->flags, 0u);
	EXPECT_FALSE(static_key_enabled(&site_of("sites_two_a")->key.dd_key_true.key));
	// A class site is reached only by naming its class.
	EXPECT_EQ(site_of("sites_two_cls", 1)->flags, (unsigned)_DPRINTK_FLAGS_PRINT);
	EXPECT_EQ(run("class TWO_B -p"), 1);
	EXPECT_EQ(run("class TWO_A +p"), 0);
	EXPECT_EQ(run("module sites_one +p"), 3);

	// The sites print exactly while enabled.
	char probe[8];
	va_probe(probe, sizeof(probe), "%d", 3);
	if (std::string(probe) == "3") {
		host::printk_clear();
		sites_one_a(5);
		sites_two_a();
		sites_two_cls();
		EXPECT_EQ(host::printk_log(), "sites_one_a: one a 5\n");
		EXPECT_EQ(run("func sites_one_a -pf; module sites_two +p"), 2);
		host::printk_clear();
		sites_one_a(6);
		sites_two_a();
		EXPECT_EQ(host::printk_log(), "two a\n");
	}

	for (struct _ddebug *start : starts)
		EXPECT_EQ(ddebug_remove_module(start->modname), 0);
	EXPECT_EQ(run("+p"), 0);
	dd_host::set_saved_command_line(nullptr);
}

} // namespace
