// IPI sending through the xAPIC drivers: what lands in ICR2 and ICR for
// each kind of send, and when the shorthand policy replaces a mask send.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <arch/irq_vectors.h>
#include <arch/smp.h>
#include <orvek/cpumask.h>

extern std::vector<std::pair<u32, u32>> apic_write_log;

extern "C" {
struct cpumask __cpu_online_mask;
atomic_t __num_online_cpus;
#define CPU_BIT_ROW(n) {1UL << (n)}
#define CPU_BIT_ROW4(n) CPU_BIT_ROW(n), CPU_BIT_ROW((n) + 1), CPU_BIT_ROW((n) + 2), CPU_BIT_ROW((n) + 3)
#define CPU_BIT_ROW16(n) CPU_BIT_ROW4(n), CPU_BIT_ROW4((n) + 4), CPU_BIT_ROW4((n) + 8), CPU_BIT_ROW4((n) + 12)
const unsigned long cpu_bit_bitmap[BITS_PER_LONG + 1][BITS_TO_LONGS(NR_CPUS)] = {
	{0}, CPU_BIT_ROW16(0), CPU_BIT_ROW16(16), CPU_BIT_ROW16(32), CPU_BIT_ROW16(48),
};
}

namespace {

using Writes = std::vector<std::pair<u32, u32>>;

void online_cpus(unsigned int n)
{
	cpumask_clear(&__cpu_possible_mask);
	cpumask_clear(&__cpu_present_mask);
	for (unsigned int i = 0; i < nr_cpu_ids; i++)
		set_cpu_online(i, false);
	for (unsigned int i = 0; i < n; i++) {
		set_cpu_possible(i, true);
		set_cpu_present(i, true);
		set_cpu_online(i, true);
		generic_processor_info((int)(i * 2), 0x14);
	}
}

struct mask_of {
	struct cpumask m;
	mask_of(std::initializer_list<unsigned int> cpus)
	{
		cpumask_clear(&m);
		for (unsigned int c : cpus)
			cpumask_set_cpu(c, &m);
	}
};

TEST(ApicIpi, DriverSendsWriteTheExpectedIcr)
{
	host::set_cpu(0);
	online_cpus(4);
	mask_of two({1, 3});
	const u32 L = APIC_DEST_LOGICAL, P = APIC_DEST_PHYSICAL;
	struct {
		const char *what;
		std::function<void()> send;
		Writes expect;
	} cases[] = {
		{"flat mask: one logical send", [&] { apic_flat.send_IPI_mask(&two.m, 0xfc); },
		 {{APIC_ICR2, 0x0a000000u}, {APIC_ICR, L | 0xfc}}},
		{"flat all-but-self drops the caller",
		 [&] { apic_flat.send_IPI_mask_allbutself(cpu_online_mask, 0xfd); },
		 {{APIC_ICR2, 0x0e000000u}, {APIC_ICR, L | 0xfd}}},
		{"flat NMI carries the NMI mode and no vector", [&] { apic_flat.send_IPI_mask(&two.m, NMI_VECTOR); },
		 {{APIC_ICR2, 0x0a000000u}, {APIC_ICR, L | APIC_DM_NMI}}},
		{"physflat: one physical send per CPU", [&] { apic_physflat.send_IPI_mask(&two.m, 0xfb); },
		 {{APIC_ICR2, 2u << 24}, {APIC_ICR, P | 0xfb}, {APIC_ICR2, 6u << 24}, {APIC_ICR, P | 0xfb}}},
		{"physflat all-but-self", [&] { apic_physflat.send_IPI_mask_allbutself(&two.m, 0xfb); },
		 {{APIC_ICR2, 2u << 24}, {APIC_ICR, P | 0xfb}, {APIC_ICR2, 6u << 24}, {APIC_ICR, P | 0xfb}}},
		{"shorthand all", [&] { apic_flat.send_IPI_all(0xfc); }, {{APIC_ICR, APIC_DEST_ALLINC | 0xfc}}},
		{"shorthand all-but-self", [&] { apic_flat.send_IPI_allbutself(0xfc); },
		 {{APIC_ICR, APIC_DEST_ALLBUT | 0xfc}}},
		{"shorthand self", [&] { apic_flat.send_IPI_self(IRQ_WORK_VECTOR); },
		 {{APIC_ICR, APIC_DEST_SELF | IRQ_WORK_VECTOR}}},
	};
	for (auto &c : cases) {
		apic_write_log.clear();
		c.send();
		EXPECT_EQ(apic_write_log, c.expect) << c.what;
	}
}

// With the key on, a call-function mask covering every other online CPU
// becomes one shorthand; a mask missing one becomes a mask send; with
// one CPU online nothing is broadcast.
TEST(ApicIpi, ShorthandPolicy)
{
	host::set_cpu(0);
	online_cpus(4);
	apic = &apic_physflat;
	struct {
		int off;
		std::initializer_list<unsigned int> mask;
		u32 first_icr;
	} cases[] = {
		{0, {1, 2, 3}, APIC_DEST_ALLBUT | CALL_FUNCTION_VECTOR},
		{0, {0, 1, 2, 3}, APIC_DEST_ALLINC | CALL_FUNCTION_VECTOR},
		{0, {1, 2}, CALL_FUNCTION_VECTOR},
		{1, {1, 2, 3}, CALL_FUNCTION_VECTOR},
	};
	for (auto &c : cases) {
		apic_ipi_shorthand_off = c.off;
		apic_smt_update();
		mask_of m(c.mask);
		apic_write_log.clear();
		native_send_call_func_ipi(&m.m);
		u32 icr = 0;
		for (auto &w : apic_write_log)
			if (w.first == APIC_ICR) {
				icr = w.second;
				break;
			}
		EXPECT_EQ(icr, c.first_icr) << "off=" << c.off << " first=" << *c.mask.begin();
	}
	apic_ipi_shorthand_off = 0;
	online_cpus(1);
	apic_smt_update();
	EXPECT_FALSE(apic_use_ipi_shorthand_enabled());
	apic_write_log.clear();
	apic_send_IPI_allbutself(REBOOT_VECTOR);
	EXPECT_TRUE(apic_write_log.empty());
	apic = &apic_flat;
}

} // namespace
