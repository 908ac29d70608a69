// The first chunk's unit layout: grouping, units per allocation and the
// waste rule; the global parameters derived from it; the layout dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include "../../../mm/percpu_internal.h"
#include "percpu_doubles.h"

#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>

namespace {

void set_possible(unsigned int n)
{
	cpumask_clear(&__cpu_possible_mask);
	for (unsigned int cpu = 0; cpu < n; cpu++)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
}

int two_nodes(unsigned int from, unsigned int to)
{
	return (from < 2) == (to < 2) ? 10 : 20;
}

// Five processors, a 2 MiB atom and a 512 KiB minimum unit: 4 units per
// allocation waste 3 (more than 5 / 3), 3 do not divide 2 MiB, 2 take 3
// allocations with one spare unit, and 1 would need 5 allocations.
TEST(PcpuLayout, FiveCpuExample)
{
	set_possible(5);
	const size_t static_size = 4096, reserved = 8192;
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved, (512 << 10) - static_size - reserved, 2 << 20,
							    nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(ai));
	EXPECT_EQ(ai->static_size, static_size);
	EXPECT_EQ(ai->dyn_size, (512u << 10) - static_size - reserved);
	EXPECT_EQ(ai->alloc_size, 2u << 20);
	EXPECT_EQ(ai->unit_size, 1u << 20);
	ASSERT_EQ(ai->nr_groups, 1);
	ASSERT_EQ(ai->groups[0].nr_units, 6);
	EXPECT_EQ(ai->groups[0].base_offset, 0u);
	std::vector<unsigned int> map(ai->groups[0].cpu_map, ai->groups[0].cpu_map + 6);
	EXPECT_EQ(map, (std::vector<unsigned int>{0, 1, 2, 3, 4, NR_CPUS}));
	pcpu_free_alloc_info(ai);
}

TEST(PcpuLayout, GroupsByDistanceAndSmallSizes)
{
	struct Case {
		unsigned int cpus;
		pcpu_fc_cpu_distance_fn_t *dist;
		size_t dyn, atom;
		size_t want_unit, want_alloc;
		std::vector<int> want_units;
	} cases[] = {
		// A small request grows to the 32 KiB minimum unit; pages as atoms.
		{4, nullptr, 0, 4096, 32 << 10, 32 << 10, {4}},
		// Two nodes of two processors: two groups laid out back to back.
		{4, two_nodes, 28 << 10, 2 << 20, 1 << 20, 2 << 20, {2, 2}},
	};
	for (const Case &c : cases) {
		set_possible(c.cpus);
		struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, c.dyn, c.atom, c.dist);
		ASSERT_FALSE(IS_ERR_OR_NULL(ai));
		EXPECT_EQ(ai->unit_size, c.want_unit);
		EXPECT_EQ(ai->alloc_size, c.want_alloc);
		ASSERT_EQ(ai->nr_groups, (int)c.want_units.size());
		unsigned long offset = 0;
		for (int g = 0; g < ai->nr_groups; g++) {
			EXPECT_EQ(ai->groups[g].nr_units, c.want_units[g]);
			EXPECT_EQ(ai->groups[g].base_offset, offset);
			offset += ai->groups[g].nr_units * ai->unit_size;
		}
		pcpu_free_alloc_info(ai);
	}
}

TEST(PcpuLayout, SetupDerivesParametersAndDumps)
{
	set_possible(4);
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, 28 << 10, 4096, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(ai));
	const size_t unit = ai->unit_size;
	void *base = aligned_alloc(4096, 4 * unit);
	host::printk_clear();
	pcpu_setup_first_chunk(ai, base);
	EXPECT_EQ(pcpu_base_addr, base);
	EXPECT_EQ(pcpu_nr_units, 4);
	EXPECT_EQ((size_t)pcpu_unit_size, unit);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(pcpu_unit_offsets[cpu], cpu * unit);
	EXPECT_EQ(pcpu_low_unit_cpu, 0u);
	EXPECT_EQ(pcpu_high_unit_cpu, 3u);
	ASSERT_NE(pcpu_reserved_chunk, nullptr);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 8192);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, (int)ai->dyn_size);
	EXPECT_EQ(pcpu_first_chunk->start_offset, (int)(ai->static_size + 8192) % 4096);
	// The dynamic area starts after the static and reserved parts.
	int off = pcpu_alloc_area(pcpu_first_chunk, 1, 1, pcpu_find_block_fit(pcpu_first_chunk, 1, 1, false));
	EXPECT_EQ((unsigned long)pcpu_first_chunk->base_addr + off,
		  (unsigned long)base + ai->static_size + ai->reserved_size);
	EXPECT_NE(host::printk_log().find("pcpu-alloc: [0] 0 [0] 1 [0] 2 [0] 3 \n"), std::string::npos)
		<< host::printk_log();
	pcpu_free_alloc_info(ai);
	free(base);
}

} // namespace

namespace {

// Layouts the first-chunk set-up refuses, each reported by its condition.
TEST(PcpuLayoutDeathTest, InvalidLayoutsStopTheSystem)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct Case {
		const char *report;
		void (*spoil)(struct pcpu_alloc_info *ai);
	} cases[] = {
		{"ai->unit_size < PCPU_MIN_UNIT_SIZE",
		 [](struct pcpu_alloc_info *ai) {
			 ai->reserved_size = 0;
			 ai->dyn_size = 12288;
			 ai->unit_size = 16384;
		 }},
		{"unit_map\\[cpu\\] != UINT_MAX", [](struct pcpu_alloc_info *ai) { ai->groups[0].cpu_map[1] = 0; }},
		{"ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE", [](struct pcpu_alloc_info *ai) { ai->dyn_size = 4096; }},
	};
	for (const Case &c : cases) {
		set_possible(4);
		struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, 28 << 10, 4096, nullptr);
		ASSERT_FALSE(IS_ERR_OR_NULL(ai));
		c.spoil(ai);
		void *base = aligned_alloc(4096, 4 * ai->unit_size);
		EXPECT_DEATH(pcpu_setup_first_chunk(ai, base), std::string("failed to initialize, ") + c.report);
		free(base);
		pcpu_free_alloc_info(ai);
	}
}

// Ten processors: numbers padded to two digits, the unit without a
// processor shown as "--".
TEST(PcpuLayout, DumpPadsProcessorNumbers)
{
	const unsigned int saved_ids = nr_cpu_ids;
	nr_cpu_ids = 10;
	set_possible(10);
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, 28 << 10, 2 << 20, nullptr);
	nr_cpu_ids = saved_ids;
	ASSERT_FALSE(IS_ERR_OR_NULL(ai));
	host::printk_clear();
	nr_cpu_ids = 10;
	pcpu_dump_alloc_info("", ai);
	nr_cpu_ids = saved_ids;
	std::string log = host::printk_log();
	EXPECT_NE(log.find("pcpu-alloc: s4096 r8192 d"), std::string::npos) << log;
	EXPECT_NE(log.find(" 09 "), std::string::npos) << log;
	// 4 units per allocation (waste 2 of 10), two allocations a line.
	EXPECT_EQ(ai->groups[0].nr_units, 12);
	EXPECT_NE(log.find("pcpu-alloc: [0] 00 01 02 03 [0] 04 05 06 07 \n"), std::string::npos) << log;
	EXPECT_NE(log.find("pcpu-alloc: [0] 08 09 -- -- \n"), std::string::npos) << log;
	pcpu_free_alloc_info(ai);
}

} // namespace

namespace {

// Embedding copies the static section into every unit and reports the
// layout; groups spread over more than three quarters of the vmalloc
// space refuse it so that the page way is used.
TEST(PcpuEmbed, CopiesStaticDataAndRefusesSpreadGroups)
{
	set_possible(4);
	for (int i = 0; i < 4096; i++)
		pcpu_test_static[i] = (char)(i * 7);
	host::printk_clear();
	ASSERT_EQ(pcpu_embed_first_chunk(8192, 28 << 10, 2 << 20, nullptr, nullptr), 0);
	EXPECT_NE(host::printk_log().find("percpu: Embedded 10 pages/cpu s4096 r8192 d28672 u"), std::string::npos)
		<< host::printk_log();
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		const char *unit = (const char *)pcpu_base_addr + pcpu_unit_offsets[cpu];
		EXPECT_EQ(__builtin_memcmp(unit, pcpu_test_static, 4096), 0) << cpu;
	}
	pcpu_test::free_boot_memory();

	pcpu_test::spread_boot_memory = true;
	host::printk_clear();
	EXPECT_EQ(pcpu_embed_first_chunk(8192, 28 << 10, 2 << 20, two_nodes, nullptr), -EINVAL);
	pcpu_test::spread_boot_memory = false;
	EXPECT_NE(host::printk_log().find("percpu: max_distance=0x"), std::string::npos) << host::printk_log();
	EXPECT_NE(host::printk_log().find(" too large for vmalloc space 0x1fffffffffff\n"), std::string::npos);
	pcpu_test::free_boot_memory();
}

} // namespace
