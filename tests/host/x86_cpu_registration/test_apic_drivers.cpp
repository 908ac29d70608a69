// Choosing the APIC driver: from the MADT's identifiers and the FADT's
// physical-mode flag, then by probing with the number of possible CPUs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <orvek/acpi.h>
#include <orvek/cpumask.h>
#include <orvek/io.h>
#include <arch/setup.h>

extern "C" {
struct acpi_table_fadt acpi_gbl_FADT;
static std::map<u32, u32> apic_regs;
// Every register write in order, for the IPI tests.
std::vector<std::pair<u32, u32>> apic_write_log;

u32 native_apic_mem_read(u32 reg)
{
	return apic_regs[reg];
}

void native_apic_mem_write(u32 reg, u32 v)
{
	apic_regs[reg] = v;
	apic_write_log.emplace_back(reg, v);
}

void native_apic_wait_icr_idle(void)
{
}

u32 native_safe_apic_wait_icr_idle(void)
{
	return 0;
}

u64 native_apic_icr_read(void)
{
	return 0;
}

void native_apic_icr_write(u32, u32)
{
}

// The x2APIC drivers on a processor in xAPIC mode: neither claims.
static int x2apic_declines(void)
{
	return 0;
}
static int x2apic_madt_declines(char *, char *)
{
	return 0;
}
struct apic apic_x2apic_phys = {.probe = x2apic_declines, .acpi_madt_oem_check = x2apic_madt_declines,
				.name = "physical x2apic"};
struct apic apic_x2apic_cluster = {.probe = x2apic_declines, .acpi_madt_oem_check = x2apic_madt_declines,
				   .name = "cluster x2apic"};
struct cpuinfo_x86 boot_cpu_data;

// The NumaConnect set-up maps nothing: no interconnect here.
void __iomem *ioremap_uc(resource_size_t, unsigned long)
{
	return nullptr;
}

int enable_IR_x2apic_calls;
void enable_IR_x2apic(void)
{
	enable_IR_x2apic_calls++;
}
}

namespace {

void possible_cpus(unsigned int n)
{
	cpumask_clear(&__cpu_possible_mask);
	for (unsigned int i = 0; i < n; i++)
		set_cpu_possible(i, true);
}

TEST(ApicDrivers, MadtClaim)
{
	struct Case {
		const char *oem, *table;
		uint8_t fadt_rev;
		uint32_t fadt_flags;
		struct apic *want;
		const char *message;
	};
	const Case cases[] = {
		{ "NUMASC", "NCONNECT", 3, 0, &apic_numachip1, "Setting APIC routing to NumaConnect system." },
		{ "NUMASC", "NCONECT2", 3, 0, &apic_numachip2, "Setting APIC routing to NumaConnect2 system." },
		{ "NUMASX", "NCONNECT", 3, 0, &apic_flat, nullptr },
		{ "BOCHS ", "BXPC    ", 3, 0, &apic_flat, nullptr },
		{ "IBM   ", "EXA01   ", 1, 0, &apic_physflat, "Setting APIC routing to physical flat." },
		{ "IBM   ", "SUMMIT  ", 1, 0, &apic_flat, nullptr },
		{ "OEMXXX", "TABLE   ", 3, 1u << 19, &apic_physflat, "Setting APIC routing to physical flat." },
		{ "OEMXXX", "TABLE   ", 2, 1u << 19, &apic_flat, nullptr },
	};
	for (const Case &c : cases) {
		apic = &apic_flat;
		acpi_gbl_FADT.header.revision = c.fadt_rev;
		acpi_gbl_FADT.flags = c.fadt_flags;
		host::printk_clear();
		std::string oem = c.oem, table = c.table;
		EXPECT_EQ(default_acpi_madt_oem_check(oem.data(), table.data()), 1) << c.oem << c.table;
		EXPECT_EQ(apic, c.want) << c.oem << c.table;
		if (c.message) {
			EXPECT_NE(host::printk_log().find(c.message), std::string::npos) << c.oem;
		} else {
			EXPECT_EQ(host::printk_log().find("Setting APIC routing"), std::string::npos) << c.oem;
		}
	}
	acpi_gbl_FADT = {};
}

TEST(ApicDrivers, ProbeSwitchesToPhysicalFlatAboveEightCpus)
{
	unsigned int saved = nr_cpu_ids;
	nr_cpu_ids = 16;
	struct Case {
		struct apic *before;
		unsigned int cpus;
		struct apic *after;
		bool message;
	};
	const Case cases[] = {
		{ &apic_flat, 8, &apic_flat, false },
		{ &apic_flat, 9, &apic_physflat, true },
		{ &apic_physflat, 2, &apic_physflat, false },	// a MADT choice survives
		{ &apic_numachip1, 16, &apic_numachip1, false },	// so does NumaConnect
		{ &apic_numachip2, 2, &apic_numachip2, false },
	};
	for (const Case &c : cases) {
		apic = c.before;
		possible_cpus(c.cpus);
		host::printk_clear();
		default_setup_apic_routing();
		EXPECT_EQ(apic, c.after) << c.cpus << " " << c.before->name;
		EXPECT_EQ(host::printk_log().find("Switched APIC routing to physical flat.") != std::string::npos,
			  c.message)
			<< c.cpus;
	}
	possible_cpus(0);
	apic = &apic_flat;
	nr_cpu_ids = saved;
}

TEST(ApicDrivers, FlatLogicalDestination)
{
	apic_regs.clear();
	apic_regs[APIC_LDR] = 0x00abcdef;
	host::set_cpu(3);
	apic_flat.init_apic_ldr();
	EXPECT_EQ(apic_regs[APIC_DFR], 0xffffffffu);
	EXPECT_EQ(apic_regs[APIC_LDR], 0x08abcdefu);
	EXPECT_EQ(apic_flat.calc_dest_apicid(3), 8u);
	EXPECT_EQ(apic_flat.get_apic_id(0x05000000), 5u);
	EXPECT_EQ(apic_flat.set_apic_id(5), 0x05000000u);
	EXPECT_EQ(apic_flat.apic_id_valid(254), 1);
	EXPECT_EQ(apic_flat.apic_id_valid(255), 0);
}

} // namespace
