// Per-CPU local APIC programming on a fake register file: LVT rules by
// CPU and option, the error status register by LVT count, the error and
// spurious interrupts, extended LVT reservation and MSI composition.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <arch/irq.h>
#include <arch/irq_vectors.h>
#include <arch/hw_irq.h>
#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/msi.h>
#include <orvek/percpu.h>
#include <orvek/bitops.h>
#include <orvek/smp.h>
#include <arch/i8259.h>
#include <arch/setup.h>
#include <arch/x86_init.h>
#include <arch/fixmap.h>

namespace {
std::map<u32, u32> regs;
std::vector<std::pair<u32, u32>> writes;
int eois;
// Errors since the last ESR write; a write latches them into the ESR, as
// the hardware does.
u32 pending_esr;
} // namespace

extern "C" {
static u32 fake_read(u32 reg)
{
	return regs[reg];
}
static void fake_write(u32 reg, u32 v)
{
	regs[reg] = v;
	if (reg == APIC_ESR) {
		regs[reg] = pending_esr;
		pending_esr = 0;
	}
	writes.emplace_back(reg, v);
}
static void fake_eoi(u32, u32)
{
	eois++;
}
static int fake_registered(void)
{
	return 1;
}
static void fake_ldr(void)
{
}
static u32 fake_id(unsigned long x)
{
	return (u32)(x >> 24);
}
struct apic fake_apic = {
	.eoi_write = fake_eoi,
	.write = fake_write,
	.read = fake_read,
	.dest_mode_logical = false,
	.apic_id_registered = fake_registered,
	.init_apic_ldr = fake_ldr,
	.get_apic_id = fake_id,
	.name = "fake",
};
}

extern "C" {
struct apic *apic = &fake_apic;
struct apic apic_noop;
struct apic *const apic_drivers[] = {&fake_apic};
const unsigned int nr_apic_drivers = 1;
struct cpuinfo_x86 boot_cpu_data;
struct x86_platform_ops x86_platform;
DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
unsigned long phys_cpu_present_map[MAX_LOCAL_APIC / (8 * sizeof(unsigned long))];
int acpi_lapic, skip_ioapic_setup, smp_found_config;
unsigned int setup_max_cpus = 8;
u64 __supported_pte_mask = ~0ULL, __default_kernel_pte_mask = ~0ULL;
static int fake_probe(void)
{
	return 16;
}
struct legacy_pic default_legacy_pic = {.nr_legacy_irqs = 16, .probe = fake_probe};
struct legacy_pic *legacy_pic = &default_legacy_pic;
int ioapic_disables;
int x2apic_mode;

void apic_check_deadline_errata(void) {}
void default_setup_apic_routing(void) {}
void disable_ioapic_support(void)
{
	ioapic_disables++;
}
void enable_IO_APIC(void) {}
void setup_IO_APIC(void) {}
void lapic_update_legacy_vectors(void) {}
void mask_ioapic_entries(void) {}
void native_set_fixmap(unsigned int, phys_addr_t, pgprot_t) {}
void udelay(unsigned long) {}
int x2apic_enabled(void)
{
	return 0;
}
}

namespace {

void reset(int maxlvt)
{
	regs.clear();
	writes.clear();
	eois = 0;
	regs[APIC_LVR] = ((u32)maxlvt << 16) | 0x14;
	apic_phys = APIC_DEFAULT_PHYS_BASE;
	host::printk_clear();
}

bool log_has(const std::string &s)
{
	return host::printk_log().find(s) != std::string::npos;
}

// LINT0 carries the 8259 only on CPU 0 (left unmasked by firmware, or
// with the IO-APIC skipped); LINT1's NMI follows "apic_extnmi".
TEST(LocalApic, SetupLvtRules)
{
	struct {
		unsigned int cpu;
		u32 lvt0_before;
		int skip_ioapic;
		int extnmi;
		u32 lvt0, lvt1;
	} cases[] = {
		{0, 0x700, 0, APIC_EXTNMI_BSP, 0x700, 0x400},
		{0, 0x10700, 0, APIC_EXTNMI_BSP, 0x10700, 0x400},
		{0, 0x10700, 1, APIC_EXTNMI_BSP, 0x700, 0x400},
		{0, 0x700, 0, APIC_EXTNMI_NONE, 0x700, 0x10400},
		{1, 0x700, 1, APIC_EXTNMI_BSP, 0x10700, 0x10400},
		{1, 0x700, 0, APIC_EXTNMI_ALL, 0x10700, 0x400},
	};
	for (auto &c : cases) {
		reset(6);
		host::set_cpu(c.cpu);
		regs[APIC_LVT0] = c.lvt0_before;
		regs[APIC_SPIV] = 0x1ff;
		regs[APIC_TASKPRI] = 0xabcd00ff;
		skip_ioapic_setup = c.skip_ioapic;
		apic_extnmi = c.extnmi;
		setup_local_APIC();
		EXPECT_EQ(regs[APIC_LVT0], c.lvt0) << c.cpu << " " << c.lvt0_before;
		EXPECT_EQ(regs[APIC_LVT1], c.lvt1) << c.cpu << " " << c.extnmi;
		EXPECT_EQ(regs[APIC_TASKPRI], 0xabcd0010u);
		EXPECT_EQ(regs[APIC_SPIV], 0x1ffu);
		// Soft-disabled first.
		ASSERT_FALSE(writes.empty());
		EXPECT_EQ(writes.front(), std::make_pair((u32)APIC_SPIV, 0xffu));
	}
	skip_ioapic_setup = 0;
	apic_extnmi = APIC_EXTNMI_BSP;
	host::set_cpu(0);
}

// In-service bits left by firmware are acknowledged one EOI each; a
// request that never clears is reported after 512 passes.
TEST(LocalApic, StaleInterruptsAreCleared)
{
	reset(6);
	regs[APIC_ISR + 0x70] = 0x80000001;
	regs[APIC_ISR + 0x10] = 0x4;
	fake_apic.eoi_write = [](u32, u32) {
		eois++;
		for (int r = 7; r >= 0; r--) {
			u32 &isr = regs[APIC_ISR + r * 0x10];
			if (isr) {
				isr &= ~(1u << (31 - __builtin_clz(isr)));
				return;
			}
		}
	};
	setup_local_APIC();
	EXPECT_EQ(eois, 3);
	EXPECT_FALSE(log_has("Stale IRR"));

	reset(6);
	regs[APIC_IRR + 0x30] = 0x10;
	setup_local_APIC();
	EXPECT_TRUE(log_has("APIC: Stale IRR: "));
	fake_apic.eoi_write = fake_eoi;
}

// Only a local APIC with more than three LVT entries has its ESR cleared
// around enabling the error vector.
TEST(LocalApic, ErrorStatusByLvtCount)
{
	for (int maxlvt : {3, 4}) {
		reset(maxlvt);
		lapic_setup_esr();
		int esr_writes = 0;
		for (auto &w : writes)
			esr_writes += w.first == APIC_ESR;
		EXPECT_EQ(esr_writes, maxlvt > 3 ? 2 : 0) << maxlvt;
		EXPECT_EQ(regs[APIC_LVTERR], (u32)ERROR_APIC_VECTOR);
	}
	for (int maxlvt : {3, 4, 6}) {
		reset(maxlvt);
		regs[APIC_LVTCMCI] = 0x10000;
		clear_local_APIC();
		int pc = 0, esr = 0, cmci = 0;
		for (auto &w : writes) {
			pc += w.first == APIC_LVTPC;
			esr += w.first == APIC_ESR;
			cmci += w.first == APIC_LVTCMCI;
		}
		EXPECT_EQ(pc, maxlvt >= 4 ? 2 : 0) << maxlvt;
		EXPECT_EQ(esr, maxlvt > 3 ? 1 : 0) << maxlvt;
		EXPECT_EQ(cmci, 0) << "an already masked CMCI entry is left alone";
	}
	// Before the page is mapped nothing is touched.
	reset(6);
	apic_phys = 0;
	clear_local_APIC();
	EXPECT_TRUE(writes.empty());
}

TEST(LocalApic, ErrorInterruptDecodesAndCounts)
{
	reset(4);
	pending_esr = 0x41;
	apic_verbosity = APIC_DEBUG;
	int before = atomic_read(&irq_err_count);
	__sysvec_error_interrupt();
	apic_verbosity = APIC_QUIET;
	EXPECT_EQ(atomic_read(&irq_err_count), before + 1);
	EXPECT_EQ(eois, 1);
	EXPECT_TRUE(log_has("APIC error on CPU0: 41 : Send CS error : Received illegal vector\n")) << host::printk_log();
}

// 0xff never gets an EOI; another vector only when it is in service.
TEST(LocalApic, SpuriousInterrupts)
{
	struct {
		u8 vector;
		u32 isr;
		int eois;
		const char *msg;
	} cases[] = {
		{0xff, 0x80000000, 0, "Spurious APIC interrupt (vector 0xFF) on CPU#0, should never happen."},
		{0xe5, 1u << 5, 1, "Spurious interrupt (vector 0xe5) on CPU#0. Acked"},
		{0xe5, 0, 0, "Spurious interrupt (vector 0xe5) on CPU#0. Not pending!"},
	};
	for (auto &c : cases) {
		reset(6);
		regs[APIC_ISR + 0x70] = c.isr;
		unsigned int before = this_cpu_read(irq_stat.irq_spurious_count);
		handle_spurious_interrupt(c.vector);
		EXPECT_EQ(eois, c.eois) << c.msg;
		EXPECT_TRUE(log_has(c.msg)) << c.msg;
		EXPECT_EQ(this_cpu_read(irq_stat.irq_spurious_count), before + 1);
	}
}

// An extended LVT offset is owned system-wide by one vector; the masked
// value and the same vector may always be written.
TEST(LocalApic, ExtendedLvtReservation)
{
	reset(6);
	for (int i = 0; i < 4; i++)
		regs[APIC_EILVTn(i)] = APIC_LVT_MASKED; // reset state
	EXPECT_EQ(setup_APIC_eilvt(4, 0xf9, 0, 0), -EINVAL);
	EXPECT_TRUE(log_has("for vector 0xf9, but the register is already in use for vector 0xffffffff on another cpu"));
	host::printk_clear();
	EXPECT_EQ(setup_APIC_eilvt(1, 0xf9, 0, 0), 0);
	EXPECT_TRUE(log_has("LVT offset 1 assigned for vector 0xf9"));
	EXPECT_EQ(regs[APIC_EILVTn(1)], 0xf9u);
	host::printk_clear();
	EXPECT_EQ(setup_APIC_eilvt(1, 0xf9, 0, 0), 0);
	EXPECT_FALSE(log_has("assigned"));
	EXPECT_EQ(setup_APIC_eilvt(1, 0xfa, 0, 0), -EINVAL);
	EXPECT_EQ(setup_APIC_eilvt(1, 0, 0, 1), 0);
	// This CPU's register holds another live vector.
	regs[APIC_EILVTn(2)] = 0xf5;
	EXPECT_EQ(setup_APIC_eilvt(2, 0xf8, 0, 0), -EBUSY);
	EXPECT_TRUE(log_has("on this cpu"));
	EXPECT_EQ(regs[APIC_EILVTn(2)], 0xf5u);
}

TEST(LocalApic, MsiComposition)
{
	struct irq_cfg cfg = {0x1234, 0x41};
	struct msi_msg msg;

	virt_ext_dest_id = true;
	__irq_msi_compose_msg(&cfg, &msg, false);
	EXPECT_EQ(msg.address_lo, 0xfee00000u | (0x34u << 12) | (0x12u << 5));
	EXPECT_EQ(msg.address_hi, 0u);
	EXPECT_EQ(msg.data, 0x41u);
	EXPECT_EQ(x86_msi_msg_get_destid(&msg, false), 0x34u);
	virt_ext_dest_id = false;
	__irq_msi_compose_msg(&cfg, &msg, true);
	EXPECT_EQ(msg.address_hi, 0x1200u);
	EXPECT_EQ(x86_msi_msg_get_destid(&msg, true), 0x1234u);
	fake_apic.dest_mode_logical = true;
	cfg = {0x5, 0x30};
	__irq_msi_compose_msg(&cfg, &msg, false);
	EXPECT_EQ(msg.address_lo, 0xfee00000u | (0x5u << 12) | 4u);
	fake_apic.dest_mode_logical = false;
}

// The delivery mode follows the options, the APIC feature and the
// firmware configuration, first match wins.
TEST(LocalApic, InterruptModeSelection)
{
	struct {
		int disable, has_apic, found_config, lapic;
		unsigned int max_cpus;
		enum apic_intr_mode_id mode;
		const char *msg;
	} cases[] = {
		{1, 1, 1, 1, 8, APIC_PIC, "APIC disabled via kernel command line"},
		{0, 0, 1, 1, 8, APIC_PIC, "APIC disabled by BIOS"},
		{0, 1, 0, 0, 8, APIC_VIRTUAL_WIRE_NO_CONFIG, "APIC: ACPI MADT or MP tables are not detected"},
		{0, 1, 0, 1, 8, APIC_VIRTUAL_WIRE, nullptr},
		{0, 1, 1, 1, 0, APIC_SYMMETRIC_IO_NO_ROUTING, "APIC: SMP mode deactivated"},
		{0, 1, 1, 1, 8, APIC_SYMMETRIC_IO, nullptr},
	};
	for (auto &c : cases) {
		reset(6);
		regs[APIC_ID] = 3u << 24;
		boot_cpu_physical_apicid = 3;
		disable_apic = c.disable;
		boot_cpu_data.x86_capability[0] = c.has_apic ? 1u << 9 : 0;
		smp_found_config = c.found_config;
		acpi_lapic = c.lapic;
		setup_max_cpus = c.max_cpus;
		ioapic_disables = 0;
		apic_intr_mode_select();
		EXPECT_EQ(apic_intr_mode, c.mode) << c.mode;
		if (c.msg)
			EXPECT_TRUE(log_has(c.msg)) << c.msg;
		EXPECT_EQ(ioapic_disables, c.found_config ? 0 : (c.disable || !c.has_apic ? 0 : 1));
		if (!c.has_apic)
			EXPECT_EQ(disable_apic, 1);
	}

	// PIC mode only says so; without any configuration the APIC ID is
	// rewritten and the present map holds only the boot CPU.
	reset(6);
	apic_intr_mode = APIC_PIC;
	apic_intr_mode_init();
	EXPECT_TRUE(log_has("APIC: Keep in PIC mode(8259)"));
	EXPECT_TRUE(writes.empty());

	reset(6);
	disable_apic = 0;
	fake_apic.set_apic_id = [](unsigned int id) -> u32 { return id << 24; };
	boot_cpu_physical_apicid = 5;
	__set_bit(7, phys_cpu_present_map);
	apic_intr_mode = APIC_VIRTUAL_WIRE_NO_CONFIG;
	apic_intr_mode_init();
	EXPECT_TRUE(log_has("APIC: Switch to virtual wire mode setup with no configuration"));
	EXPECT_EQ(regs[APIC_ID], 5u << 24);
	EXPECT_TRUE(test_bit(5, phys_cpu_present_map));
	EXPECT_FALSE(test_bit(7, phys_cpu_present_map));
	EXPECT_EQ(regs[APIC_SPIV] & 0x1ffu, 0x1ffu);
	EXPECT_EQ(regs[APIC_LVTERR], (u32)ERROR_APIC_VECTOR);
	boot_cpu_data.x86_capability[0] = 0;
	smp_found_config = 0;
	acpi_lapic = 0;
	setup_max_cpus = 8;
}

} // namespace
