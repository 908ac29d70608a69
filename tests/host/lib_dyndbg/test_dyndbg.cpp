// Dynamic debug: queries against a table of sites in three modules, the
// control-file write, module registration, class parameters and the
// message prefix.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_support.h"
#include "kallsyms_double.h"
#include "kernel_names.h"

#include <orvek/dynamic_debug.h>
#include <orvek/errno.h>
#include <orvek/moduleparam.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/sprintf.h>
#include <orvek/vsprintf.h>

namespace {

#define SITE(mod, func, file, fmt, line, cls)                                             \
	{                                                                                 \
		mod, func, file, fmt, line, cls, 0, {.dd_key_false = STATIC_KEY_FALSE_INIT} \
	}
#define DFLT _DPRINTK_CLASS_DFLT

const char alpha[] = "alpha";
const char beta[] = "beta";
const char gamma_[] = "gamma";

struct _ddebug alpha_sites[] = {
	SITE(alpha, "run_init_process", "init/main.c", "run %s\n", 1395, DFLT),
	SITE(alpha, "kernel_init", "init/main.c", "probe of %s done\n", 1400, DFLT),
	SITE(alpha, "do_one_initcall", "init/main.c", "probing deferred\n", 1410, DFLT),
	SITE(alpha, "do_basic_setup", "init/main.c", "value=%d\n", 1500, DFLT),
};
struct _ddebug beta_sites[] = {
	SITE(beta, "foo_open", "drivers/net/foo-bar.c", "open %s\n", 10, DFLT),
	SITE(beta, "foo_probe", "drivers/net/foo-bar.c", "after probe: irq %d\n", 20, DFLT),
	SITE(beta, "run_init_process", "lib/other.c", "other\n", 1400, DFLT),
};
struct _ddebug gamma_sites[] = {
	SITE(gamma_, "g0", "lib/gamma.c", "level zero\n", 1, 0),
	SITE(gamma_, "g1", "lib/gamma.c", "level one\n", 2, 1),
	SITE(gamma_, "g2", "lib/gamma.c", "level two\n", 3, 2),
	SITE(gamma_, "gd", "lib/gamma.c", "plain\n", 4, DFLT),
};

const char *levels[] = {"L0", "L1", "L2"};
struct ddebug_class_map gamma_map = {{nullptr, nullptr}, nullptr, gamma_, levels, 3, 0, DD_CLASS_TYPE_LEVEL_NAMES};

struct Module {
	const char *name;
	struct _ddebug *sites;
	unsigned int n;
};
const Module modules[] = {
	{alpha, alpha_sites, ARRAY_SIZE(alpha_sites)},
	{beta, beta_sites, ARRAY_SIZE(beta_sites)},
	{gamma_, gamma_sites, ARRAY_SIZE(gamma_sites)},
};

std::string letters(unsigned int flags)
{
	std::string s;
	const char *l = "pmflt";
	for (int i = 0; i < 5; i++)
		if (flags & (1u << i))
			s += l[i];
	return s.empty() ? "_" : s;
}

// "alpha[p _ _ p] beta[...] gamma[...]": every site's flag letters.
std::string state()
{
	std::string s;
	for (const auto &m : modules) {
		s += s.empty() ? "" : " ";
		s += std::string(m.name) + "[";
		for (unsigned int i = 0; i < m.n; i++) {
			s += (i ? " " : "") + letters(m.sites[i].flags);
			bool key = static_key_enabled(&m.sites[i].key.dd_key_false.key);
			EXPECT_EQ(key, (m.sites[i].flags & _DPRINTK_FLAGS_PRINT) != 0) << m.name << " site " << i;
		}
		s += "]";
	}
	return s;
}

int run(const std::string &q, const char *modname = nullptr)
{
	std::string buf = q;
	return ddebug_exec_queries(buf.data(), modname);
}

// Static-key switches since the fixture's set-up.
int key_enables_base, key_disables_base;
int key_enables()
{
	return host::static_key_enables() - key_enables_base;
}
int key_disables()
{
	return host::static_key_disables() - key_disables_base;
}

class DynDbg : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (const auto &m : modules) {
			for (unsigned int i = 0; i < m.n; i++) {
				m.sites[i].flags = 0;
				atomic_set(&m.sites[i].key.dd_key_false.key.enabled, 0);
			}
			struct _ddebug_info di = {m.sites, m.name == gamma_ ? &gamma_map : nullptr, m.n,
						  m.name == gamma_ ? 1u : 0u};
			ASSERT_EQ(ddebug_add_module(&di, m.name), 0);
		}
		ddebug_test_set_verbose(0);
		key_enables_base = host::static_key_enables();
		key_disables_base = host::static_key_disables();
		host::printk_clear();
	}
	void TearDown() override
	{
		ddebug_test_set_verbose(0);
		host::kmalloc_fail_nth(0);
		for (const auto &m : modules)
			EXPECT_EQ(ddebug_remove_module(m.name), 0);
	}
};

const char *const all_off = "alpha[_ _ _ _] beta[_ _ _] gamma[_ _ _ _]";

TEST_F(DynDbg, MalformedQueriesFailAndChangeNothing)
{
	const struct {
		const char *query;
		const char *log;
	} cases[] = {
		{"p", "dyndbg: bad flag-op p, at start of p\ndyndbg: flags parse failed\n"},
		{"func", "dyndbg: bad flag-op f, at start of func\ndyndbg: flags parse failed\n"},
		{"+x", "dyndbg: unknown flag 'x'\ndyndbg: flags parse failed\n"},
		{"module alpha +pq", "dyndbg: unknown flag 'q'\ndyndbg: flags parse failed\n"},
		{"module a file b func c format d x +p",
		 "dyndbg: too many words, legal max <=9\ndyndbg: tokenize failed\n"},
		{"func 'abc +p", "dyndbg: unclosed quote: abc +p\ndyndbg: tokenize failed\n"},
		{"func a b +p", "dyndbg: expecting pairs of match-spec <value>\ndyndbg: query parse failed\n"},
		{"func a func b +p", "dyndbg: match-spec:func val:a overridden by b\ndyndbg: query parse failed\n"},
		{"file main.c:run_init_process func x +p",
		 "dyndbg: match-spec:func val:run_init_process overridden by x\ndyndbg: query parse failed\n"},
		{"module a module b +p", "dyndbg: match-spec:module val:a overridden by b\ndyndbg: query parse failed\n"},
		{"file a file b +p", "dyndbg: match-spec:file val:a overridden by b\ndyndbg: query parse failed\n"},
		{"bogus a +p", "dyndbg: unknown keyword \"bogus\"\ndyndbg: query parse failed\n"},
		{"line 10-5 +p", "dyndbg: last-line:5 < 1st-line:10\ndyndbg: query parse failed\n"},
		{"line 5 line 6 +p", "dyndbg: match-spec: line used 2x\ndyndbg: query parse failed\n"},
		{"file main.c:5 line 6 +p", "dyndbg: match-spec: line used 2x\ndyndbg: query parse failed\n"},
		{"line x +p", "dyndbg: bad line-number: x\ndyndbg: query parse failed\n"},
		{"line 5-y +p", "dyndbg: bad line-number: y\ndyndbg: query parse failed\n"},
		{"line -5- +p", "dyndbg: bad line-number: 5-\ndyndbg: query parse failed\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.query);
		host::printk_clear();
		EXPECT_EQ(run(c.query), -EINVAL);
		EXPECT_EQ(host::printk_log(), c.log);
		EXPECT_EQ(state(), all_off);
	}
}

TEST_F(DynDbg, EmptyTextsAndCommentsRunNothing)
{
	for (const char *q : {"", "   ", "\n;\n", "# comment +p", "#func foo +p", "  ;  # x +p ; \t"}) {
		SCOPED_TRACE(q);
		EXPECT_EQ(run(q), 0);
	}
	EXPECT_EQ(ddebug_exec_queries(nullptr, nullptr), 0);
	EXPECT_EQ(host::printk_log(), "");
	EXPECT_EQ(state(), all_off);
}

TEST_F(DynDbg, QueriesSelectSites)
{
	const struct {
		const char *query;
		int matches;
		const char *state;
	} cases[] = {
		{"+p", 8, "alpha[p p p p] beta[p p p] gamma[_ _ _ p]"},
		{"module alpha +p", 4, "alpha[p p p p] beta[_ _ _] gamma[_ _ _ _]"},
		{"module al* +p", 4, "alpha[p p p p] beta[_ _ _] gamma[_ _ _ _]"},
		{"module ?et? +p", 3, "alpha[_ _ _ _] beta[p p p] gamma[_ _ _ _]"},
		{"module alp +p", 0, all_off},
		{"func run_init_process +p", 2, "alpha[p _ _ _] beta[_ _ p] gamma[_ _ _ _]"},
		{"func *init* +p", 4, "alpha[p p p _] beta[_ _ p] gamma[_ _ _ _]"},
		{"file init/main.c:1395-1410 +p", 3, "alpha[p p p _] beta[_ _ _] gamma[_ _ _ _]"},
		{"file main.c line 1395-1410 +p", 3, "alpha[p p p _] beta[_ _ _] gamma[_ _ _ _]"},
		{"file main.c:run_init_process +p", 1, "alpha[p _ _ _] beta[_ _ _] gamma[_ _ _ _]"},
		{"file main.c func run_init_process +p", 1, "alpha[p _ _ _] beta[_ _ _] gamma[_ _ _ _]"},
		{"file drivers/* +p", 2, "alpha[_ _ _ _] beta[p p _] gamma[_ _ _ _]"},
		{"file foo-bar.c +p", 2, "alpha[_ _ _ _] beta[p p _] gamma[_ _ _ _]"},
		{"file *.c:*_init* +p", 4, "alpha[p p p _] beta[_ _ p] gamma[_ _ _ _]"},
		{"line 1400 +p", 2, "alpha[_ p _ _] beta[_ _ p] gamma[_ _ _ _]"},
		{"line 1400- +p", 4, "alpha[_ p p p] beta[_ _ p] gamma[_ _ _ _]"},
		{"line 1400-0 +p", 4, "alpha[_ p p p] beta[_ _ p] gamma[_ _ _ _]"},
		{"line -1400 +p", 6, "alpha[p p _ _] beta[p p p] gamma[_ _ _ p]"},
		{"line 0 line 20 +p", 1, "alpha[_ _ _ _] beta[_ p _] gamma[_ _ _ _]"},
		{"format ^probe +p", 1, "alpha[_ p _ _] beta[_ _ _] gamma[_ _ _ _]"},
		{"format ^prob +p", 2, "alpha[_ p p _] beta[_ _ _] gamma[_ _ _ _]"},
		{"format probe +p", 2, "alpha[_ p _ _] beta[_ p _] gamma[_ _ _ _]"},
		{"format \"probing deferred\" +p", 1, "alpha[_ _ p _] beta[_ _ _] gamma[_ _ _ _]"},
		{"format probing\\040deferred +p", 1, "alpha[_ _ p _] beta[_ _ _] gamma[_ _ _ _]"},
		{"format 'deferred\\n' +p", 1, "alpha[_ _ p _] beta[_ _ _] gamma[_ _ _ _]"},
		{"format '' +p", 8, "alpha[p p p p] beta[p p p] gamma[_ _ _ p]"},
		{"module alpha file main.c func kernel_init format probe +p", 1,
		 "alpha[_ p _ _] beta[_ _ _] gamma[_ _ _ _]"},
		{"func foo* +p # trailing comment", 2, "alpha[_ _ _ _] beta[p p _] gamma[_ _ _ _]"},
		{"func\tfoo_open\t+p", 1, "alpha[_ _ _ _] beta[p _ _] gamma[_ _ _ _]"},
		{"func \"foo_open\"+p", 1, "alpha[_ _ _ _] beta[p _ _] gamma[_ _ _ _]"},
		{"module alpha +p; module beta +p", 7, "alpha[p p p p] beta[p p p] gamma[_ _ _ _]"},
		{"module alpha +p\nfunc foo_open +p", 5, "alpha[p p p p] beta[p _ _] gamma[_ _ _ _]"},
		{"class L1 +p", 1, "alpha[_ _ _ _] beta[_ _ _] gamma[_ p _ _]"},
		{"module gamma class L2 +p", 1, "alpha[_ _ _ _] beta[_ _ _] gamma[_ _ p _]"},
		{"module beta class L1 +p", 0, all_off},
		{"class nope +p", 0, all_off},
		{"module gamma +p", 1, "alpha[_ _ _ _] beta[_ _ _] gamma[_ _ _ p]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.query);
		EXPECT_EQ(run(c.query), c.matches);
		EXPECT_EQ(state(), c.state);
		EXPECT_EQ(run("=_; class L0 =_; class L1 =_; class L2 =_"), 11);
		EXPECT_EQ(state(), all_off);
	}
	EXPECT_EQ(host::printk_log(), "");
}

TEST_F(DynDbg, NineWordsAreTheMost)
{
	EXPECT_EQ(run("module alpha file main.c func kernel_init format probe +p"), 1);
	EXPECT_EQ(run("module alpha file main.c func kernel_init format probe line 1400 +p"), -EINVAL);
	EXPECT_EQ(host::printk_log(), "dyndbg: too many words, legal max <=9\ndyndbg: tokenize failed\n");
}

TEST_F(DynDbg, BatchRunsEveryQueryAndReturnsTheLastError)
{
	EXPECT_EQ(run("module alpha +p; garbage; module beta +p"), -EINVAL);
	EXPECT_EQ(state(), "alpha[p p p p] beta[p p p] gamma[_ _ _ _]");
	EXPECT_EQ(run("bogus 1 +p\n+x\nmodule gamma +p"), -EINVAL);
	EXPECT_EQ(state(), "alpha[p p p p] beta[p p p] gamma[_ _ _ p]");
	// A module name given by the caller restricts every query of the batch
	// unless a query names its own module.
	EXPECT_EQ(run("=_;module alpha =_"), 12);
	EXPECT_EQ(run("+p; func kernel_init +p", "beta"), 3);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[p p p] gamma[_ _ _ _]");
	EXPECT_EQ(run("module alpha +m", "beta"), 4);
	EXPECT_EQ(state(), "alpha[m m m m] beta[p p p] gamma[_ _ _ _]");
}

TEST_F(DynDbg, FlagOperatorsAndStaticKeys)
{
	EXPECT_EQ(run("module alpha +pmf"), 4);
	EXPECT_EQ(key_enables(), 4);
	EXPECT_EQ(state(), "alpha[pmf pmf pmf pmf] beta[_ _ _] gamma[_ _ _ _]");
	// Removing p keeps the prefix flags and switches the keys off.
	EXPECT_EQ(run("module alpha -p"), 4);
	EXPECT_EQ(key_disables(), 4);
	EXPECT_EQ(state(), "alpha[mf mf mf mf] beta[_ _ _] gamma[_ _ _ _]");
	EXPECT_EQ(run("func kernel_init =lt"), 1);
	EXPECT_EQ(state(), "alpha[mf lt mf mf] beta[_ _ _] gamma[_ _ _ _]");
	EXPECT_EQ(run("module alpha +_"), 4);
	EXPECT_EQ(run("module alpha -"), 4);
	EXPECT_EQ(state(), "alpha[mf lt mf mf] beta[_ _ _] gamma[_ _ _ _]");
	// A match whose flags stay the same touches no key.
	EXPECT_EQ(run("+p"), 8);
	EXPECT_EQ(run("+p"), 8);
	EXPECT_EQ(key_enables(), 4 + 8);
	EXPECT_EQ(run("=_"), 8);
	EXPECT_EQ(key_disables(), 4 + 8);
	EXPECT_EQ(state(), all_off);
	EXPECT_EQ(run("module alpha ="), 4);
	EXPECT_EQ(state(), all_off);
}

TEST_F(DynDbg, ControlFileWrite)
{
	s64 pos = 7;
	EXPECT_EQ(ddebug_proc_write(nullptr, "+p", 0, &pos), 0);
	EXPECT_EQ(pos, 7);

	std::string q = "module alpha +p\n";
	EXPECT_EQ(ddebug_proc_write(nullptr, q.data(), q.size(), &pos), (ssize_t)q.size());
	EXPECT_EQ(pos, 7 + (s64)q.size());
	EXPECT_EQ(state(), "alpha[p p p p] beta[_ _ _] gamma[_ _ _ _]");

	// The largest write is 4095 bytes; the user text needs no NUL.
	std::string big = "module beta +p";
	big.resize(4095, ' ');
	EXPECT_EQ(ddebug_proc_write(nullptr, big.data(), big.size(), &pos), 4095);
	EXPECT_EQ(state(), "alpha[p p p p] beta[p p p] gamma[_ _ _ _]");
	big += ' ';
	host::printk_clear();
	s64 before = pos;
	EXPECT_EQ(ddebug_proc_write(nullptr, big.data(), big.size(), &pos), -E2BIG);
	EXPECT_EQ(host::printk_log(), "dyndbg: expected <4096 bytes into control\n");
	EXPECT_EQ(pos, before);

	EXPECT_EQ(ddebug_proc_write(nullptr, dd_host::faulting_user_ptr, 5, &pos), -EFAULT);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(ddebug_proc_write(nullptr, q.data(), q.size(), &pos), -ENOMEM);
	std::string bad = "=_\nnonsense\n";
	EXPECT_EQ(ddebug_proc_write(nullptr, bad.data(), bad.size(), &pos), -EINVAL);
	EXPECT_EQ(pos, before);
	EXPECT_EQ(state(), all_off);
}

TEST_F(DynDbg, RegistrationAndRemoval)
{
	// No descriptors: nothing is registered.
	static const char empty[] = "empty";
	struct _ddebug_info none = {nullptr, nullptr, 0, 0};
	EXPECT_EQ(ddebug_add_module(&none, empty), 0);
	EXPECT_EQ(ddebug_remove_module(empty), -ENOENT);

	// Removal is by the name pointer, not by an equal string.
	static char other_alpha[] = "alpha";
	EXPECT_EQ(ddebug_remove_module(other_alpha), -ENOENT);

	// A second table under an equal name is a module of its own.
	static struct _ddebug more[] = {SITE(other_alpha, "extra", "x.c", "x\n", 1, DFLT)};
	struct _ddebug_info di = {more, nullptr, 1, 0};
	EXPECT_EQ(ddebug_add_module(&di, other_alpha), 0);
	EXPECT_EQ(run("module alpha +p"), 5);
	EXPECT_EQ(ddebug_remove_module(other_alpha), 0);
	EXPECT_EQ(run("module alpha -p"), 4);

	host::kmalloc_fail_nth(1);
	EXPECT_EQ(ddebug_add_module(&di, other_alpha), -ENOMEM);
	EXPECT_EQ(host::printk_log(), "dyndbg: error adding module: alpha\n");
	EXPECT_EQ(ddebug_remove_module(other_alpha), -ENOENT);
}

TEST_F(DynDbg, ClassMapsAttachByModuleNameNewestFirst)
{
	static const char mod[] = "delta";
	static const char *names_a[] = {"X", "Y"};
	static const char *names_b[] = {"Z", "X"};
	static struct ddebug_class_map maps[] = {
		{{nullptr, nullptr}, nullptr, "delta", names_a, 2, 0, DD_CLASS_TYPE_DISJOINT_BITS},
		{{nullptr, nullptr}, nullptr, "other", names_a, 2, 4, DD_CLASS_TYPE_DISJOINT_BITS},
		{{nullptr, nullptr}, nullptr, "delta", names_b, 2, 10, DD_CLASS_TYPE_DISJOINT_BITS},
	};
	static struct _ddebug sites[] = {
		SITE(mod, "f0", "d.c", "x0\n", 1, 0),  SITE(mod, "f1", "d.c", "y\n", 2, 1),
		SITE(mod, "f4", "d.c", "x4\n", 3, 4),  SITE(mod, "f10", "d.c", "z\n", 4, 10),
		SITE(mod, "f11", "d.c", "x11\n", 5, 11),
	};
	struct _ddebug_info di = {sites, maps, ARRAY_SIZE(sites), ARRAY_SIZE(maps)};
	ASSERT_EQ(ddebug_add_module(&di, mod), 0);

	// "X" is in both of delta's maps; the one attached last wins.
	EXPECT_EQ(run("class X +p"), 1);
	EXPECT_EQ(sites[4].flags, (unsigned)_DPRINTK_FLAGS_PRINT);
	EXPECT_EQ(sites[0].flags, 0u);
	EXPECT_EQ(run("class Y +p"), 1);
	EXPECT_EQ(sites[1].flags, (unsigned)_DPRINTK_FLAGS_PRINT);
	// The map of another module did not attach: class id 4 is unreachable.
	EXPECT_EQ(run("module delta +p"), 0);
	EXPECT_EQ(sites[2].flags, 0u);
	EXPECT_EQ(maps[1].link.next, nullptr);
	EXPECT_EQ(ddebug_remove_module(mod), 0);
	// Removal releases the maps, which may be attached again.
	EXPECT_EQ(maps[0].link.next, nullptr);
}

TEST_F(DynDbg, ModuleParameterHandler)
{
	char dyndbg[] = "dyndbg";
	char val[] = "func foo_open +p";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg, val, beta), 0);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[p _ _] gamma[_ _ _ _]");

	// No value means "+p"; a name in front replaces the module.
	char named[] = "alpha.dyndbg";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(named, nullptr, beta), 0);
	EXPECT_EQ(state(), "alpha[p p p p] beta[p _ _] gamma[_ _ _ _]");

	// Query errors do not fail the parameter; other parameters are not ours.
	char bad[] = "nonsense";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg, bad, beta), 0);
	char other[] = "debug";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(other, val, beta), -ENOENT);
	char other2[] = "x.dyndbgx";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(other2, val, beta), -ENOENT);
}

struct ClassParam {
	unsigned long bits = 0;
	unsigned int lvl = 0;
	struct ddebug_class_map map;
	struct ddebug_class_param dcp;
	struct kernel_param kp;

	explicit ClassParam(enum class_map_type type)
	{
		map = gamma_map;
		map.map_type = type;
		dcp.flags[0] = 'p';
		dcp.flags[1] = 0;
		dcp.map = &map;
		if (type == DD_CLASS_TYPE_LEVEL_NAMES || type == DD_CLASS_TYPE_LEVEL_NUM)
			dcp.lvl = &lvl;
		else
			dcp.bits = &bits;
		kp = {"gamma.debug", nullptr, &param_ops_dyndbg_classes, 0644, -1, 0, &dcp};
	}
	int set(const char *text)
	{
		return kp.ops->set(text, &kp);
	}
	std::string get()
	{
		char buf[4096];
		int n = kp.ops->get(buf, &kp);
		return n < 0 ? "error " + std::to_string(n) : std::string(buf, n);
	}
};

TEST_F(DynDbg, LevelNamesParameter)
{
	ClassParam p(DD_CLASS_TYPE_LEVEL_NAMES);
	EXPECT_EQ(p.set("L1\n"), 0);
	EXPECT_EQ(p.lvl, 2u);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p p _ _]");
	EXPECT_EQ(p.set("-L1"), 0);
	EXPECT_EQ(p.lvl, 1u);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p _ _ _]");
	EXPECT_EQ(p.get(), "1\n");
	// Names are processed in turn; unknown ones are reported and skipped.
	EXPECT_EQ(p.set("bogus,+L2"), 0);
	EXPECT_EQ(host::printk_log(), "dyndbg: bogus unknown to gamma.debug\n");
	EXPECT_EQ(p.lvl, 3u);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p p p _]");
	EXPECT_EQ(p.set("-L0"), 0);
	EXPECT_EQ(p.lvl, 0u);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[_ _ _ _]");
}

TEST_F(DynDbg, LevelNamesParameterLogsTheStoredLevel)
{
	ClassParam p(DD_CLASS_TYPE_LEVEL_NAMES);
	p.lvl = 2;
	ddebug_test_set_verbose(1);
	EXPECT_EQ(p.set("L0"), 0);
	EXPECT_EQ(p.lvl, 1u);
	EXPECT_NE(host::printk_log().find("dyndbg: \"L0\" > gamma.debug:0x2\n"), std::string::npos)
		<< host::printk_log();
}

TEST_F(DynDbg, DisjointNamesParameter)
{
	ClassParam p(DD_CLASS_TYPE_DISJOINT_NAMES);
	EXPECT_EQ(p.set("L0,+L2,-L1"), 0);
	EXPECT_EQ(p.bits, 0x5ul);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p _ p _]");
	EXPECT_EQ(p.set("-L0,L2"), 0);
	EXPECT_EQ(p.bits, 0x4ul);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[_ _ p _]");
	EXPECT_EQ(p.get(), "0x4\n");
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(p.set("L0"), -ENOMEM);
	EXPECT_EQ(p.bits, 0x4ul);
}

TEST_F(DynDbg, NumericParameters)
{
	ClassParam bits(DD_CLASS_TYPE_DISJOINT_BITS);
	EXPECT_EQ(bits.set("0x5"), 0);
	EXPECT_EQ(bits.bits, 0x5ul);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p _ p _]");
	EXPECT_EQ(bits.set("0x1a"), 0);
	EXPECT_EQ(host::printk_log(), "dyndbg: gamma.debug: input: 0x1a exceeds mask: 0x7, masking\n");
	EXPECT_EQ(bits.bits, 0x2ul);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[_ p _ _]");
	EXPECT_EQ(bits.get(), "0x2\n");
	host::printk_clear();
	EXPECT_EQ(bits.set("two"), -EINVAL);
	EXPECT_EQ(host::printk_log(), "dyndbg: expecting numeric input: two > gamma.debug\n");
	EXPECT_EQ(bits.set("0"), 0);

	ClassParam lvl(DD_CLASS_TYPE_LEVEL_NUM);
	EXPECT_EQ(lvl.set("2\n"), 0);
	EXPECT_EQ(lvl.lvl, 2u);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p p _ _]");
	host::printk_clear();
	EXPECT_EQ(lvl.set("9"), 0);
	EXPECT_EQ(host::printk_log(), "dyndbg: gamma.debug: level:9 exceeds max:3, clamping\n");
	EXPECT_EQ(lvl.lvl, 3u);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p p p _]");
	EXPECT_EQ(lvl.set("010"), 0); // octal 8, clamped
	EXPECT_EQ(lvl.set("1"), 0);
	EXPECT_EQ(state(), "alpha[_ _ _ _] beta[_ _ _] gamma[p _ _ _]");
	EXPECT_EQ(lvl.get(), "1\n");
	EXPECT_EQ(lvl.set("0"), 0);

	ClassParam bad(DD_CLASS_TYPE_DISJOINT_BITS);
	bad.map.map_type = (enum class_map_type)7;
	host::printk_clear();
	EXPECT_EQ(bad.set("1"), -EINVAL);
	EXPECT_EQ(host::printk_log(), "dyndbg: gamma.debug: bad map type: 7\n");
	EXPECT_EQ(bad.get(), "error -1");
}

TEST_F(DynDbg, VerboseReporting)
{
	ddebug_test_set_verbose(1);
	EXPECT_EQ(run("func nothing_here +p"), 0);
	EXPECT_EQ(host::printk_log(),
		  "dyndbg: query 0: \"func nothing_here +p\" mod:*\n"
		  "dyndbg: no matches for query\n");

	host::printk_clear();
	ddebug_test_set_verbose(4);
	EXPECT_EQ(run("func 'foo_open' +pl", "beta"), 1);
	EXPECT_EQ(host::printk_log(),
		  "dyndbg: query 0: \"func 'foo_open' +pl\" mod:beta\n"
		  "dyndbg: split into words: \"func\" \"foo_open\" \"+pl\"\n"
		  "dyndbg: op='+'\n"
		  "dyndbg: flags=0x9\n"
		  "dyndbg: *flagsp=0x9 *maskp=0xffffffff\n"
		  "dyndbg: parsed: func=\"foo_open\" file=\"\" module=\"beta\" format=\"\" lineno=0-0 class=\n"
		  "dyndbg: changed drivers/net/foo-bar.c:10 [beta]foo_open _ => pl\n"
		  "dyndbg: applied: func=\"foo_open\" file=\"\" module=\"beta\" format=\"\" lineno=0-0 class=\n"
		  "dyndbg: processed 1 queries, with 1 matches, 0 errs\n");

	host::printk_clear();
	ddebug_test_set_verbose(3);
	EXPECT_EQ(run("format 'deferred\\n\\n' line 5- -p"), 0);
	EXPECT_NE(host::printk_log().find("dyndbg: parsed line 5--1\n"), std::string::npos);
	EXPECT_NE(host::printk_log().find("format=\"deferred\" lineno=5-4294967295 class=\n"), std::string::npos)
		<< host::printk_log();
}

// The message prefix and the emit function need "%pV" in the print engine.
void vaf_print(char *buf, size_t size, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	snprintf(buf, size, "%pV", &vaf);
	va_end(args);
}

bool print_engine_has_va_format()
{
	char buf[16];
	vaf_print(buf, sizeof(buf), "%d", 42);
	return std::string(buf) == "42";
}

struct _ddebug emit_site = SITE("mod", "func", "f.c", "text %d\n", 123, DFLT);

void emit(unsigned int flags)
{
	emit_site.flags = flags;
	host::printk_clear();
	__dynamic_pr_debug(&emit_site, "text %d\n", 7);
}

TEST(DynDbgEmit, PrefixFollowsTheFlags)
{
	if (!print_engine_has_va_format())
		GTEST_SKIP() << "the print engine does not render %pV yet";
	const std::string pid = "[" + std::to_string(task_pid_nr(current)) + "] ";
	const struct {
		unsigned int flags;
		std::string out;
	} cases[] = {
		{_DPRINTK_FLAGS_PRINT, "text 7\n"},
		{0x0f, "mod:func:123: text 7\n"},
		{0x1f, pid + "mod:func:123: text 7\n"},
		{0x11, pid + "text 7\n"},
		{0x09, "123: text 7\n"},
		{0x05, "func: text 7\n"},
	};
	for (const auto &c : cases) {
		emit(c.flags);
		EXPECT_EQ(host::printk_log(), c.out) << c.flags;
	}
	preempt_count_add(HARDIRQ_OFFSET);
	emit(0x1f);
	preempt_count_sub(HARDIRQ_OFFSET);
	EXPECT_EQ(host::printk_log(), "<intr> mod:func:123: text 7\n");
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	emit(0x11);
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
	EXPECT_EQ(host::printk_log(), "<intr> text 7\n");
}

TEST(DynDbgEmit, LongPrefixIsCutAt63Characters)
{
	if (!print_engine_has_va_format())
		GTEST_SKIP() << "the print engine does not render %pV yet";
	static const std::string longname(80, 'n');
	struct _ddebug site = SITE("m", longname.c_str(), "f.c", "x\n", 5, DFLT);
	site.flags = 0x0f;
	host::printk_clear();
	__dynamic_pr_debug(&site, "x\n");
	EXPECT_EQ(host::printk_log(), ("m:" + longname).substr(0, 63) + "x\n");
}

// Registration swept over every allocation failure point: a failed one
// reports -ENOMEM and leaves no table and no attached class map behind;
// nothing stays allocated once the module is gone.
TEST_F(DynDbg, AddModuleSweep)
{
	static const char mod[] = "epsilon";
	static const char *names[] = {"X", "Y"};
	static struct ddebug_class_map maps[] = {
		{{nullptr, nullptr}, nullptr, "epsilon", names, 2, 0, DD_CLASS_TYPE_DISJOINT_BITS},
	};
	static struct _ddebug sites[] = {
		SITE(mod, "e0", "e.c", "x\n", 1, 0),
		SITE(mod, "e1", "e.c", "y\n", 2, 1),
	};
	struct _ddebug_info di = {sites, maps, ARRAY_SIZE(sites), ARRAY_SIZE(maps)};
	const long live_before = host::live_allocs();
	const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
		host::fail_allocs_after(n);
		int ret = ddebug_add_module(&di, mod);
		host::stop_failing_allocs();
		if (ret) {
			EXPECT_EQ(ret, -ENOMEM) << "n=" << n;
			EXPECT_EQ(maps[0].link.next, nullptr) << "n=" << n;
			EXPECT_LE(run("class Y +p"), 0) << "n=" << n;
			EXPECT_EQ(sites[1].flags, 0u) << "n=" << n;
			EXPECT_EQ(ddebug_remove_module(mod), -ENOENT) << "n=" << n;
		} else {
			EXPECT_EQ(run("class Y +p"), 1) << "n=" << n;
			EXPECT_EQ(sites[1].flags, (unsigned)_DPRINTK_FLAGS_PRINT);
			EXPECT_EQ(run("class Y -p"), 1) << "n=" << n;
			EXPECT_EQ(ddebug_remove_module(mod), 0) << "n=" << n;
		}
		EXPECT_EQ(host::live_allocs(), live_before) << "n=" << n;
		EXPECT_EQ(state(), all_off) << "n=" << n;
		return !::testing::Test::HasFailure();
	});
	EXPECT_EQ(failures, 1UL);
}

// Queries that need memory (the control-file write, the class-name
// parameters) swept the same way: a failed one changes no site and no
// parameter value.
TEST_F(DynDbg, QuerySweep)
{
	ClassParam level(DD_CLASS_TYPE_LEVEL_NAMES), disjoint(DD_CLASS_TYPE_DISJOINT_NAMES);
	const struct {
		const char *name;
		std::function<int()> op;
		const char *after;
	} cases[] = {
		{"control write",
		 [] {
			 std::string q = "module alpha +p\nfunc foo_open +p\n";
			 s64 pos = 0;
			 ssize_t ret = ddebug_proc_write(nullptr, q.data(), q.size(), &pos);
			 EXPECT_EQ(pos, ret < 0 ? 0 : (s64)q.size());
			 return ret < 0 ? (int)ret : 0;
		 },
		 "alpha[p p p p] beta[p _ _] gamma[_ _ _ _]"},
		{"level names", [&] { return level.set("L1"); }, "alpha[_ _ _ _] beta[_ _ _] gamma[p p _ _]"},
		{"disjoint names", [&] { return disjoint.set("L0,L2"); },
		 "alpha[_ _ _ _] beta[_ _ _] gamma[p _ p _]"},
	};
	for (const auto &c : cases) {
		const long live_before = host::live_allocs();
		const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			level.lvl = 0;
			disjoint.bits = 0;
			host::fail_allocs_after(n);
			int ret = c.op();
			host::stop_failing_allocs();
			if (ret) {
				EXPECT_EQ(ret, -ENOMEM) << c.name << " n=" << n;
				EXPECT_EQ(state(), all_off) << c.name << " n=" << n;
				EXPECT_EQ(level.lvl, 0u) << c.name;
				EXPECT_EQ(disjoint.bits, 0ul) << c.name;
			} else {
				EXPECT_EQ(state(), c.after) << c.name << " n=" << n;
			}
			EXPECT_EQ(host::live_allocs(), live_before) << c.name << " n=" << n;
			EXPECT_GE(run("-p"), 0);
			EXPECT_GE(run("class L0 -p; class L1 -p; class L2 -p", gamma_), 0);
			return !::testing::Test::HasFailure();
		});
		EXPECT_GE(failures, 1UL) << c.name;
	}
}

} // namespace
