// The words of the normal boot-option pass that no parameter claims, the
// words behind "--", and the bootconfig block at the end of the RAM disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/bootconfig.h>
#include <orvek/err.h>
#include <orvek/init.h>
#include <orvek/initrd.h>
#include <orvek/memblock.h>
#include <orvek/moduleparam.h>
#include <orvek/string.h>

#include "../../../init/boot_options.h"

namespace {

int early_calls, consuming_calls, declining_calls;

int early_opt(char *s)
{
	(void)s;
	early_calls++;
	return 0;
}
early_param("earlyopt", early_opt);

int consuming_opt(char *s)
{
	(void)s;
	consuming_calls++;
	return 1;
}
__setup("consume=", consuming_opt);

int declining_opt(char *s)
{
	(void)s;
	declining_calls++;
	return 0;
}
__setup("decline=", declining_opt);

char line[4096];

void boot(const std::string &cmdline)
{
	strscpy(line, cmdline.c_str(), sizeof(line));
	char *after = parse_args("Booting kernel", line, nullptr, 0, -1, -1, nullptr, unknown_bootoption);
	if (!IS_ERR_OR_NULL(after))
		parse_args("Setting init args", after, nullptr, 0, -1, -1, nullptr, set_init_arg);
}

std::vector<std::string> list(const char *const *a, int from)
{
	std::vector<std::string> v;
	for (int i = from; a[i] && i < MAX_INIT_ARGS + 2; i++)
		v.push_back(a[i]);
	return v;
}

class BootOptions : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (auto &a : argv_init)
			a = nullptr;
		for (auto &e : envp_init)
			e = nullptr;
		argv_init[0] = "init";
		envp_init[0] = "HOME=/";
		envp_init[1] = "TERM=orvek";
		panic_later = panic_param = nullptr;
		execute_command = nullptr;
		early_calls = consuming_calls = declining_calls = 0;
		dbl::reset();
	}
};

using V = std::vector<std::string>;

TEST_F(BootOptions, WordsBecomeArgumentsAndEnvironment)
{
	struct Case {
		const char *cmdline;
		V args, env;
	} cases[] = {
		{"foo=bar foo baz.qux=1", {"foo"}, {"foo=bar"}},
		{"FOO=1 FOO=2", {}, {"FOO=2"}},
		{"BOOT_IMAGE=/vmlinuz kexec_jump=1 kexecx", {}, {}},
		{"a -- b c=d", {"a", "b", "c=d"}, {}},
		{"earlyopt earlyopt=3 consume=1 decline=1", {}, {"decline=1"}},
		{"sysctl.alias=1 x", {"x"}, {}},
		{"x init=/bin/sh a b", {"a", "b"}, {}},
		{"\"q=a b\"", {}, {"q=a b"}},
	};
	for (auto &c : cases) {
		SetUp();
		boot(c.cmdline);
		EXPECT_EQ(list(argv_init, 1), c.args) << c.cmdline;
		EXPECT_EQ(list(envp_init, 2), c.env) << c.cmdline;
		EXPECT_EQ(panic_later, nullptr) << c.cmdline;
	}
	SetUp();
	boot("x init=/bin/sh a b");
	EXPECT_STREQ(execute_command, "/bin/sh");
	// The normal pass leaves early options alone; a declining handler
	// lets the word go on.
	boot("earlyopt consume=1 decline=1");
	EXPECT_EQ(early_calls, 0);
	EXPECT_EQ(consuming_calls, 1);
	EXPECT_EQ(declining_calls, 1);
}

TEST_F(BootOptions, OverflowDefersThePanic)
{
	std::string words;
	for (int i = 1; i <= 32; i++)
		words += " w" + std::to_string(i);
	boot(words);
	EXPECT_EQ(panic_later, nullptr);
	EXPECT_EQ(list(argv_init, 1).size(), 32u);

	SetUp();
	boot(words + " w33 w34");
	EXPECT_STREQ(panic_later, "init");
	EXPECT_STREQ(panic_param, "w33");
	EXPECT_STREQ(argv_init[33], "w33");  // kept in the last slot, nothing beyond

	std::string envs;
	for (int i = 1; i <= 31; i++)
		envs += " e" + std::to_string(i) + "=1";
	SetUp();
	boot(envs);
	EXPECT_EQ(panic_later, nullptr);
	SetUp();
	boot(envs + " e32=1 e33=1");
	EXPECT_STREQ(panic_later, "env");
	EXPECT_STREQ(panic_param, "e32=1");

	// Behind "--", a full array refuses the word without storing it.
	SetUp();
	boot(words + " -- x y");
	EXPECT_STREQ(panic_later, "init");
	EXPECT_STREQ(panic_param, "x");
	EXPECT_EQ(argv_init[33], nullptr);
}

TEST_F(BootOptions, BootconfigBlockAtTheEndOfTheRamDisk)
{
	auto blob = [](const std::string &text, int pad, int size_adjust, int csum_adjust) {
		std::string b = "RAMDISK-CONTENT.";
		b += text;
		u32 size = text.size() + size_adjust, sum = csum_adjust;
		for (unsigned char c : text)
			sum += c;
		for (int i = 0; i < 4; i++)
			b.push_back((char)(size >> (8 * i)));
		for (int i = 0; i < 4; i++)
			b.push_back((char)(sum >> (8 * i)));
		b += BOOTCONFIG_MAGIC;
		b += std::string(pad, '\0');
		return b;
	};
	struct Case {
		const char *what;
		int pad, size_adjust, csum_adjust;
		bool found;
		const char *message;
	} cases[] = {
		{"exact", 0, 0, 0, true, nullptr},
		{"three bytes behind the magic", 3, 0, 0, true, nullptr},
		{"four bytes behind the magic", 4, 0, 0, false, nullptr},
		{"size beyond the RAM disk", 0, 1000, 0, false, "bootconfig size 1012 is greater than initrd size"},
		{"checksum", 0, 0, 1, false, "bootconfig checksum failed"},
	};
	const std::string text = "kernel.foo=1";
	for (auto &c : cases) {
		host::printk_clear();
		std::string b = blob(text, c.pad, c.size_adjust, c.csum_adjust);
		unsigned long start = (unsigned long)b.data(), end = start + b.size();
		size_t size = 0;
		const char *data = bootconfig_find(start, &end, &size);
		EXPECT_EQ(data != nullptr, c.found) << c.what;
		if (c.found) {
			EXPECT_EQ(std::string(data, size), text) << c.what;
			EXPECT_EQ(end, start + 16) << c.what;  // the RAM disk ends where the block begins
		} else {
			EXPECT_EQ(end, start + b.size()) << c.what;
		}
		if (c.message) {
			EXPECT_NE(host::printk_log().find(c.message), std::string::npos) << c.what;
		}
	}
}

} // namespace

namespace {

std::string with_bootconfig(const std::string &text)
{
	std::string b = "RAMDISK.";
	b += text;
	u32 size = text.size(), sum = 0;
	for (unsigned char c : text)
		sum += c;
	for (int i = 0; i < 4; i++)
		b.push_back((char)(size >> (8 * i)));
	for (int i = 0; i < 4; i++)
		b.push_back((char)(sum >> (8 * i)));
	b += BOOTCONFIG_MAGIC;
	return b;
}

// The bootconfig "kernel" options go in front of both copies; its "init"
// options go right behind the user's "--", or behind an added " -- ".
TEST(CommandLine, BootconfigOptionsInTheCopies)
{
	struct Case {
		const char *line;
		bool dashes;
	} cases[] = {{"a -- b", true}, {"a b", false}};
	for (auto &c : cases) {
		std::string rd = with_bootconfig("kernel.foo = 1\ninit.bar = 2\n");
		initrd_start = (unsigned long)rd.data();
		initrd_end = initrd_start + rd.size();
		strscpy(boot_command_line, (std::string("bootconfig ") + c.line).c_str(), COMMAND_LINE_SIZE);
		setup_boot_config();
		ASSERT_NE(extra_command_line, nullptr) << c.line;
		ASSERT_NE(extra_init_args, nullptr) << c.line;
		EXPECT_EQ(std::string(extra_command_line).find("foo=1"), 0u);
		EXPECT_EQ(std::string(extra_init_args).find("bar=2"), 0u);
		EXPECT_EQ(initrd_end, initrd_start + 8);  // the block is cut off the RAM disk

		char arch_line[] = "arch line";
		setup_command_line(arch_line);
		std::string x = extra_command_line, i = extra_init_args;
		if (c.dashes)
			EXPECT_EQ(std::string(saved_command_line), x + "bootconfig a -- " + i + " b");
		else
			EXPECT_EQ(std::string(saved_command_line), x + "bootconfig a b -- " + i);
		EXPECT_EQ(std::string(static_command_line), x + "arch line");
		EXPECT_EQ(saved_command_line_len, strlen(saved_command_line));
		xbc_exit();
		start_free(saved_command_line, 0, false);
		start_free(static_command_line, 0, false);
		memblock_free(extra_command_line, x.size() + 1);
		memblock_free(extra_init_args, i.size() + 1);
		extra_command_line = extra_init_args = nullptr;
	}
}

} // namespace
