#include "hw_doubles.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kernel_names.h"
#include <arch/apic.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <arch/setup.h>
#include <orvek/hexdump.h>
#include <arch/x86_init.h>
#include <orvek/acpi.h>
#include <orvek/acpi_pmtmr.h>
#include <orvek/delay.h>

namespace hw {
std::map<uint32_t, FakeIoapic> ioapics;
bool has_apic = true;
std::vector<std::pair<int, int>> processors;
std::vector<unsigned long> lapic_addresses;
std::vector<std::pair<uint16_t, uint8_t>> port_writes;
std::map<uint16_t, uint8_t> port_values;
int port_reads;
int hex_dumps;
std::string madt_oem;
static uint32_t slot_address[MAX_IO_APICS];

void reset()
{
	ioapics.clear();
	has_apic = true;
	processors.clear();
	lapic_addresses.clear();
	port_writes.clear();
	port_values.clear();
	port_reads = 0;
	hex_dumps = 0;
}

void run_isolated(const std::function<void()> &fn)
{
	fflush(stdout);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// Only the child's own failures count: the parent may have failed
		// an earlier case already.
		const ::testing::TestResult *r =
			::testing::UnitTest::GetInstance()->current_test_info()->result();
		int first = r->total_part_count();
		fn();
		fflush(stdout);
		bool failed = false;
		for (int i = first; i < r->total_part_count(); i++)
			failed |= r->GetTestPartResult(i).failed();
		_exit(failed ? 1 : 0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "isolated case failed";
}
} // namespace hw

extern "C" {
struct x86_platform_ops x86_platform;
struct cpuinfo_x86 boot_cpu_data;
u32 boot_cpu_physical_apicid = 0xffffffffu;
unsigned int num_processors;
unsigned int disabled_cpus;

void print_hex_dump(const char *, const char *, int, int, int, const void *, size_t, bool)
{
	hw::hex_dumps++;
}

int apic_verbosity;
u8 boot_cpu_apic_version = 0x14;
int skip_ioapic_setup;
u32 pmtmr_ioport;
unsigned long hpet_address;
u8 hpet_blockid;
bool hpet_force_user;

void x86_init_noop(void)
{
}

bool boot_cpu_has_apic(void)
{
	return hw::has_apic;
}

void register_lapic_address(unsigned long address)
{
	hw::lapic_addresses.push_back(address);
	// As the real one reads the running CPU's APIC: the boot CPU is ID 0.
	if (boot_cpu_physical_apicid == 0xffffffffu)
		boot_cpu_physical_apicid = 0;
}

int generic_processor_info(int apicid, int version)
{
	hw::processors.emplace_back(apicid, version);
	num_processors++;
	return int(hw::processors.size() - 1);
}

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	hw::madt_oem = std::string(oem_id) + "/" + oem_table_id;
	return 1;
}

void acpi_penalize_sci_irq(int, int, int)
{
}

void ioapic_map_window(int ioapic, u32 address)
{
	hw::slot_address[ioapic] = address;
}

void ioapic_unmap_window(int ioapic)
{
	hw::slot_address[ioapic] = 0;
}

unsigned int io_apic_read(unsigned int apic, unsigned int reg)
{
	auto it = hw::ioapics.find(hw::slot_address[apic]);
	if (it == hw::ioapics.end() || it->second.all_ones)
		return 0xffffffffu;
	const hw::FakeIoapic &c = it->second;
	switch (reg) {
	case IO_APIC_REG_00:
		return uint32_t(c.id) << 24;
	case IO_APIC_REG_01:
		return c.version | uint32_t(c.pins - 1) << 16;
	default:
		return 0;
	}
}

void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	auto it = hw::ioapics.find(hw::slot_address[apic]);
	if (it == hw::ioapics.end() || reg != IO_APIC_REG_00)
		return;
	it->second.id_writes++;
	if (!it->second.id_stuck)
		it->second.id = uint8_t(value >> 24);
}

u8 inb(u16 port)
{
	hw::port_reads++;
	auto it = hw::port_values.find(port);
	return it == hw::port_values.end() ? 0 : it->second;
}

void outb(u8 value, u16 port)
{
	hw::port_writes.emplace_back(port, value);
}

void udelay(unsigned long)
{
}
}

// The interrupt core and the vector domain under the 8259's chip: the
// PIC tests only drive its ports, so these record nothing.
#include <arch/hw_irq.h>
#include <arch/io_apic.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
extern "C" {
unsigned long io_apic_irqs;
atomic_t irq_err_count;
void disable_irq_nosync(unsigned int) {}
void enable_irq(unsigned int) {}
void handle_level_irq(struct irq_desc *) {}
void irq_modify_status(unsigned int, unsigned long, unsigned long) {}
void irq_set_chip_and_handler_name(unsigned int, struct irq_chip *, irq_flow_handler_t, const char *) {}
void lapic_assign_legacy_vector(unsigned int, bool) {}
}

// The IO-APIC domains under the ACPI GSI registration: each call is
// recorded; mapping answers 100 + the GSI.
namespace hw {
std::vector<std::string> gsi_calls;
}
extern "C" {
void elcr_set_level_irq(unsigned int irq)
{
	hw::gsi_calls.push_back("elcr " + std::to_string(irq));
}
void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int trigger, int polarity)
{
	*info = {};
	info->ioapic.node = node;
	info->ioapic.is_level = trigger ? 1 : 0;
	info->ioapic.active_low = polarity ? 1 : 0;
	info->ioapic.valid = 1;
}
int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info)
{
	std::string s = "map " + std::to_string(gsi) + " flags " + std::to_string(flags);
	if (info)
		s += " level " + std::to_string(info->ioapic.is_level) + " low " + std::to_string(info->ioapic.active_low);
	hw::gsi_calls.push_back(s);
	return (int)(100 + gsi);
}
void mp_unmap_irq(int irq)
{
	hw::gsi_calls.push_back("unmap " + std::to_string(irq));
}
}

// IO-APIC domains and saved registers under the registry's hot-plug path.
namespace hw {
std::vector<std::string> domain_calls;
std::set<int> busy_irqs;
int domain_create_result;
}
extern "C" {
int mp_irqdomain_create(int ioapic)
{
	hw::domain_calls.push_back("create " + std::to_string(ioapic));
	return hw::domain_create_result;
}
void irq_domain_remove(struct irq_domain *)
{
	hw::domain_calls.push_back("remove");
}
void ioapic_alloc_saved_registers(int idx)
{
	hw::domain_calls.push_back("save-alloc " + std::to_string(idx));
}
void ioapic_free_saved_registers(int idx)
{
	hw::domain_calls.push_back("save-free " + std::to_string(idx));
}
bool mp_irq_in_use(int irq)
{
	return hw::busy_irqs.count(irq) != 0;
}
}
