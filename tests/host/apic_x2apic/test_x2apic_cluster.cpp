// The cluster x2APIC driver on fake CPUs: cluster bookkeeping as CPUs come
// and go, and mask sends that cost one ICR write per cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>

namespace {
u32 ldr_of[8];
std::vector<std::pair<u32, u32>> sends; // (destination, low ICR bits)
int (*prepare_cb)(unsigned int);
int (*dead_cb)(unsigned int);
} // namespace

extern "C" {
// The cluster bookkeeping lives as long as the system: never freed.
const char *__lsan_default_suppressions(void)
{
	return "leak:x2apic_cluster_probe\nleak:alloc_clustermask\nleak:x2apic_prepare_cpu\n";
}

int x2apic_mode = 1;

static u32 fake_read(u32 reg)
{
	return reg == APIC_LDR ? ldr_of[smp_processor_id()] : 0;
}
static struct apic fake = {.read = fake_read, .name = "fake"};
struct apic *apic = &fake;

int x2apic_enabled(void)
{
	return 1;
}
void __x2apic_send_IPI_dest(unsigned int apicid, int vector, unsigned int dest)
{
	sends.emplace_back(apicid, dest | (u32)vector);
}
void native_apic_msr_eoi_write(u32, u32) {}
void native_apic_msr_write(u32, u32) {}
u32 native_apic_msr_read(u32)
{
	return 0;
}
void native_x2apic_icr_write(u32, u32) {}
u64 native_x2apic_icr_read(void)
{
	return 0;
}
void native_x2apic_wait_icr_idle(void) {}
u32 native_safe_x2apic_wait_icr_idle(void)
{
	return 0;
}
void x2apic_send_IPI_all(int) {}
void x2apic_send_IPI_allbutself(int) {}
void x2apic_send_IPI_self(int) {}
int x2apic_apic_id_valid(u32)
{
	return 1;
}
int x2apic_apic_id_registered(void)
{
	return 1;
}
u32 x2apic_get_apic_id(unsigned long id)
{
	return (u32)id;
}
u32 x2apic_set_apic_id(unsigned int id)
{
	return id;
}
int x2apic_phys_pkg_id(int id, int msb)
{
	return id >> msb;
}
int default_cpu_present_to_apicid(int)
{
	return 0;
}
int default_check_phys_apicid_present(int)
{
	return 1;
}
int cpu_to_node(int)
{
	return 0;
}
bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t, int)
{
	*mask = (struct cpumask *)calloc(1, sizeof(struct cpumask));
	return *mask != nullptr;
}
void free_cpumask_var(cpumask_var_t mask)
{
	free(mask);
}
// Prepare runs for every possible CPU at registration; the test brings
// the CPUs up and down itself.
int __cpuhp_setup_state(enum cpuhp_state state, const char *, bool invoke, int (*startup)(unsigned int),
			int (*teardown)(unsigned int), bool)
{
	EXPECT_EQ(state, CPUHP_X2APIC_PREPARE);
	prepare_cb = startup;
	dead_cb = teardown;
	if (invoke)
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			if (cpu_online(cpu) && startup(cpu))
				return -ENOMEM;
	return 0;
}
}

namespace {

void cpu_up(unsigned int cpu)
{
	host::set_cpu(0);
	ASSERT_EQ(prepare_cb(cpu), 0);
	host::set_cpu(cpu);
	set_cpu_online(cpu, true);
	apic_x2apic_cluster.init_apic_ldr();
	host::set_cpu(0);
}

struct cpus {
	struct cpumask m;
	cpus(std::initializer_list<unsigned int> l)
	{
		cpumask_clear(&m);
		for (unsigned int c : l)
			cpumask_set_cpu(c, &m);
	}
};

TEST(X2apicCluster, OneIcrWritePerCluster)
{
	// CPUs 0, 1 and 3 share cluster 1; CPU 2 is alone in cluster 2.
	const u32 ldrs[] = {0x00010001, 0x00010002, 0x00020001, 0x00010004};
	for (unsigned int i = 0; i < 4; i++)
		ldr_of[i] = ldrs[i];
	for (unsigned int i = 0; i < nr_cpu_ids; i++)
		set_cpu_online(i, i == 0);
	host::set_cpu(0);
	ASSERT_EQ(apic_x2apic_cluster.probe(), 1);
	for (unsigned int cpu = 1; cpu < 4; cpu++)
		cpu_up(cpu);
	EXPECT_EQ(apic_x2apic_cluster.calc_dest_apicid(3), 0x00010004u);

	struct {
		const char *what;
		std::function<void()> send;
		std::vector<std::pair<u32, u32>> want;
	} cases[] = {
		{"mask of three", [] { cpus c{1, 2, 3}; apic_x2apic_cluster.send_IPI_mask(&c.m, 0xfc); },
		 {{0x00010006, APIC_DEST_LOGICAL | 0xfc}, {0x00020001, APIC_DEST_LOGICAL | 0xfc}}},
		{"including self", [] { cpus c{0, 1}; apic_x2apic_cluster.send_IPI_mask(&c.m, 0xfd); },
		 {{0x00010003, APIC_DEST_LOGICAL | 0xfd}}},
		{"all but self drops the caller",
		 [] { cpus c{0, 1, 2, 3}; apic_x2apic_cluster.send_IPI_mask_allbutself(&c.m, 0xfb); },
		 {{0x00010006, APIC_DEST_LOGICAL | 0xfb}, {0x00020001, APIC_DEST_LOGICAL | 0xfb}}},
		{"unicast", [] { apic_x2apic_cluster.send_IPI(2, 0xf6); }, {{0x00020001, APIC_DEST_LOGICAL | 0xf6}}},
	};
	for (auto &c : cases) {
		sends.clear();
		c.send();
		EXPECT_EQ(sends, c.want) << c.what;
	}

	// CPU 1 goes away and comes back: it leaves its cluster and rejoins
	// the same one.
	ASSERT_EQ(dead_cb(1), 0);
	set_cpu_online(1, false);
	sends.clear();
	{
		cpus c{1, 3};
		apic_x2apic_cluster.send_IPI_mask(&c.m, 0xfc);
	}
	EXPECT_EQ(sends, (std::vector<std::pair<u32, u32>>{{0x00010004, APIC_DEST_LOGICAL | 0xfc}}));
	cpu_up(1);
	sends.clear();
	{
		cpus c{1, 3};
		apic_x2apic_cluster.send_IPI_mask(&c.m, 0xfc);
	}
	EXPECT_EQ(sends, (std::vector<std::pair<u32, u32>>{{0x00010006, APIC_DEST_LOGICAL | 0xfc}}));
}

} // namespace
