// Taking the machine down without the machine: the order of the reset
// methods over recording ports, the "reboot=" rules, and the search for
// the soft-off sleep type in DSDT byte code.
#include <gtest/gtest.h>

#include <arch/reboot.h>
#include <orvek/acpi_sleep.h>
#include <orvek/errno.h>
#include <orvek/reboot.h>

#include <string>
#include <vector>

namespace {

// Every hardware step is logged; the keyboard controller's input buffer
// is always empty, port 0xcf9 reads 0.
std::vector<std::string> steps;

void hw_acpi(void)
{
	steps.push_back("ACPI");
}
void hw_efi(enum reboot_mode)
{
	steps.push_back("EFI");
}
void hw_bios(void)
{
	steps.push_back("BIOS");
}
void hw_triple(void)
{
	steps.push_back("TRIPLE");
}
void hw_fixups(void)
{
}
u8 hw_inb(u16)
{
	return 0;
}
void hw_outb(u8 v, u16 port)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "out %#x %#x", port, v);
	// Ten pulses per keyboard attempt: log the first of each run only.
	if (port == 0x64 && !steps.empty() && steps.back() == "KBD")
		return;
	steps.push_back(port == 0x64 && v == 0xfe ? "KBD" : buf);
}
void hw_udelay(unsigned long)
{
}
u16 warm_flag = 0xffff;
void hw_warm(u16 v)
{
	warm_flag = v;
}

const struct reboot_hw fake_hw = {hw_acpi, hw_efi, hw_bios, hw_triple, hw_fixups, hw_inb, hw_outb, hw_udelay, hw_warm};

std::vector<std::string> run(enum reboot_type type, enum reboot_mode mode, bool *cf9_safe)
{
	steps.clear();
	reboot_run_methods(&fake_hw, type, mode, cf9_safe);
	return steps;
}

TEST(RestartMethods, Order)
{
	using V = std::vector<std::string>;
	const struct {
		const char *what;
		enum reboot_type type;
		bool cf9_safe;
		V expect;
	} cases[] = {
		{"default ACPI", BOOT_ACPI, false, V{"ACPI", "KBD", "ACPI", "KBD", "EFI", "BIOS"}},
		{"keyboard first", BOOT_KBD, false, V{"KBD", "EFI", "BIOS"}},
		{"triple fault", BOOT_TRIPLE, false, V{"TRIPLE", "KBD", "EFI", "BIOS"}},
		{"EFI", BOOT_EFI, false, V{"EFI", "BIOS"}},
		{"CF9 not known safe is left alone", BOOT_CF9_SAFE, false, V{"TRIPLE", "KBD", "EFI", "BIOS"}},
		{"CF9 known safe", BOOT_CF9_SAFE, true,
		 V{"out 0xcf9 0x2", "out 0xcf9 0xe", "TRIPLE", "KBD", "EFI", "BIOS"}},
		{"CF9 forced", BOOT_CF9_FORCE, false,
		 V{"out 0xcf9 0x2", "out 0xcf9 0xe", "TRIPLE", "KBD", "EFI", "BIOS"}},
	};
	for (const auto &c : cases) {
		bool safe = c.cf9_safe;
		EXPECT_EQ(run(c.type, REBOOT_COLD, &safe), c.expect) << c.what;
		EXPECT_EQ(warm_flag, 0) << c.what;
	}
}

TEST(RestartMethods, WarmModeFlagAndCf9Code)
{
	bool safe = true;
	auto s = run(BOOT_CF9_SAFE, REBOOT_WARM, &safe);
	EXPECT_EQ(warm_flag, 0x1234);
	ASSERT_GE(s.size(), 2u);
	EXPECT_EQ(s[0], "out 0xcf9 0x2");
	EXPECT_EQ(s[1], "out 0xcf9 0x6");
	safe = false;
	run(BOOT_CF9_FORCE, REBOOT_COLD, &safe);
	EXPECT_TRUE(safe);
}

struct reboot_settings defaults()
{
	struct reboot_settings s = {};
	s.mode = REBOOT_COLD;
	s.panic_mode = REBOOT_UNDEFINED;
	s.type = BOOT_ACPI;
	s.dflt = 1;
	return s;
}

TEST(RebootOption, Tokens)
{
	const struct {
		const char *opt;
		int possible;
		enum reboot_mode mode, panic_mode;
		enum reboot_type type;
		int force, cpu;
		bool ignored;
	} cases[] = {
		{"panic_warm,s1,f", 4, REBOOT_COLD, REBOOT_WARM, BOOT_ACPI, 1, 1, false},
		{"smp5", 4, REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0, true},
		{"s", 4, REBOOT_SOFT, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0, false},
		{"smp0x2", 4, REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 2, false},
		{"q", 4, REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0, false},
		{"w,t", 4, REBOOT_WARM, REBOOT_UNDEFINED, BOOT_TRIPLE, 0, 0, false},
		{"b", 1, REBOOT_COLD, REBOOT_UNDEFINED, BOOT_BIOS, 0, 0, false},
		{"hard,p,gpio", 1, REBOOT_GPIO, REBOOT_UNDEFINED, BOOT_CF9_FORCE, 0, 0, false},
		{"k,e,a", 1, REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0, false},
	};
	for (const auto &c : cases) {
		struct reboot_settings s = defaults();
		reboot_parse_option(c.opt, &s, c.possible);
		EXPECT_EQ(s.mode, c.mode) << c.opt;
		EXPECT_EQ(s.panic_mode, c.panic_mode) << c.opt;
		EXPECT_EQ(s.type, c.type) << c.opt;
		EXPECT_EQ(s.force, c.force) << c.opt;
		EXPECT_EQ(s.cpu, c.cpu) << c.opt;
		EXPECT_EQ(s.cpu_ignored, c.ignored) << c.opt;
		EXPECT_EQ(s.dflt, 0) << c.opt;
	}
}

// Name(_S5_, Package(n){...}) in AML, inside some surrounding bytes.
std::vector<u8> s5_fixture(std::vector<u8> package, bool root = false)
{
	std::vector<u8> aml = {0x10, 0x05, '\\', '_', 'S', 'B', '_', 0x08, 'X', 'Y', 'Z', '_', 0x00};
	aml.push_back(0x08);
	if (root)
		aml.push_back('\\');
	for (char ch : std::string("_S5_"))
		aml.push_back((u8)ch);
	aml.insert(aml.end(), package.begin(), package.end());
	aml.insert(aml.end(), {0x14, 0x08, '_', 'P', 'T', 'S', 0x01});
	return aml;
}

TEST(AcpiS5, Scan)
{
	const struct {
		const char *what;
		std::vector<u8> aml;
		int ret;
		u8 a, b;
	} cases[] = {
		{"zeros", s5_fixture({0x12, 0x06, 0x04, 0x00, 0x00, 0x00, 0x00}), 0, 0, 0},
		{"byte constants", s5_fixture({0x12, 0x08, 0x04, 0x0a, 0x05, 0x0a, 0x07, 0x00, 0x00}), 0, 5, 7},
		{"root prefix, one and zero", s5_fixture({0x12, 0x05, 0x02, 0x01, 0x00}, true), 0, 1, 0},
		{"one word carries both", s5_fixture({0x12, 0x05, 0x01, 0x0b, 0x07, 0x06}), 0, 7, 6},
		{"two-byte package length", s5_fixture({0x12, 0x47, 0x00, 0x02, 0x0a, 0x03, 0x0a, 0x04}), 0, 3, 4},
		{"not a package", s5_fixture({0x0a, 0x05}), -EINVAL, 0xee, 0xee},
		{"element not a constant", s5_fixture({0x12, 0x06, 0x02, 0x70, 0x00, 0x00}), -EINVAL, 0xee, 0xee},
		{"empty package", s5_fixture({0x12, 0x02, 0x00}), -EINVAL, 0xee, 0xee},
	};
	for (const auto &c : cases) {
		u8 a = 0xee, b = 0xee;
		EXPECT_EQ(acpi_find_s5(c.aml.data(), c.aml.size(), &a, &b), c.ret) << c.what;
		EXPECT_EQ(a, c.a) << c.what;
		EXPECT_EQ(b, c.b) << c.what;
	}
}

TEST(AcpiS5, TruncatedAndAbsent)
{
	std::vector<u8> full = s5_fixture({0x12, 0x08, 0x04, 0x0a, 0x05, 0x0a, 0x07, 0x00, 0x00});
	size_t s5_at = 13;
	u8 a, b;
	// Every cut inside the package is refused, never read past.
	for (size_t len = s5_at + 5; len < s5_at + 5 + 9; len++) {
		std::vector<u8> cut(full.begin(), full.begin() + (long)len);
		EXPECT_EQ(acpi_find_s5(cut.data(), cut.size(), &a, &b), -EINVAL) << len;
	}
	std::vector<u8> none = {0x08, '_', 'S', '4', '_', 0x12, 0x03, 0x01, 0x00, 0x08, '_', 'S', '5'};
	EXPECT_EQ(acpi_find_s5(none.data(), none.size(), &a, &b), -ENOENT);
	EXPECT_EQ(acpi_find_s5(none.data(), 0, &a, &b), -ENOENT);
}

} // namespace
