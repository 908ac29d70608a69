// Affinity spreading and moving lines off a dying CPU: pre and post
// vectors, the set limit, vector counts, dropped pending moves, managed
// shutdown and restart, and unmanaged lines falling back to every online
// CPU.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/irqflags.h>
#include <orvek/slab.h>

#include "../../../kernel/irq/internals.h"

extern "C" {
void irq_migrate_all_off_this_cpu(void);
int irq_affinity_online_cpu(unsigned int cpu);
}

namespace {

TEST(AffinitySpread, PreAndPostVectors)
{
	struct irq_affinity affd = {};
	affd.pre_vectors = 1;
	affd.post_vectors = 1;
	struct irq_affinity_desc *m = irq_create_affinity_masks(8, &affd);
	ASSERT_NE(m, nullptr);
	struct cpumask covered;
	cpumask_clear(&covered);
	for (unsigned int i = 0; i < 8; i++) {
		SCOPED_TRACE(i);
		bool spread = i >= 1 && i <= 6;
		EXPECT_EQ(m[i].is_managed, spread ? 1u : 0u);
		EXPECT_FALSE(cpumask_empty(&m[i].mask));
		if (spread) {
			EXPECT_FALSE(cpumask_intersects(&covered, &m[i].mask)) << "groups overlap";
			cpumask_or(&covered, &covered, &m[i].mask);
		}
	}
	EXPECT_TRUE(cpumask_equal(&covered, cpu_possible_mask));
	kfree(m);

	// Nothing to spread, or too many sets: no result.
	struct irq_affinity none = {};
	none.pre_vectors = 2;
	EXPECT_EQ(irq_create_affinity_masks(2, &none), nullptr);
	struct irq_affinity five = {};
	five.calc_sets = [](struct irq_affinity *a, unsigned int) { a->nr_sets = 5; };
	EXPECT_EQ(irq_create_affinity_masks(8, &five), nullptr);
}

TEST(AffinitySpread, VectorCounts)
{
	struct irq_affinity affd = {};
	affd.pre_vectors = 1;
	// The stand-in has 8 possible CPUs.
	EXPECT_EQ(irq_calc_affinity_vectors(1, 64, &affd), 9u);
	EXPECT_EQ(irq_calc_affinity_vectors(0, 64, &affd), 0u);
	EXPECT_EQ(irq_calc_affinity_vectors(1, 4, &affd), 4u);
	affd.calc_sets = [](struct irq_affinity *, unsigned int) {};
	EXPECT_EQ(irq_calc_affinity_vectors(1, 64, &affd), 64u);
}

int chip_set_affinity(struct irq_data *d, const struct cpumask *m, bool)
{
	cpumask_copy(d->common->effective_affinity, m);
	return IRQ_SET_MASK_OK;
}

irqreturn_t hard(int, void *)
{
	return IRQ_HANDLED;
}

struct MigrateTest : ::testing::Test {
	struct irq_chip chip = {};
	unsigned int irq = 0;
	int cookie;

	void start(const struct irq_affinity_desc *aff)
	{
		host::set_cpu(0);
		int r = __irq_alloc_descs(-1, 0, 1, 0, nullptr, aff);
		ASSERT_GE(r, 0);
		irq = (unsigned int)r;
		chip.name = "mig";
		chip.irq_mask = [](struct irq_data *) {};
		chip.irq_unmask = [](struct irq_data *) {};
		chip.irq_set_affinity = chip_set_affinity;
		irq_set_chip_and_handler_name(irq, &chip, handle_edge_irq, "edge");
		ASSERT_EQ(request_irq(irq, hard, 0, "mig", &cookie), 0);
	}
	void TearDown() override
	{
		for (unsigned int c = 0; c < nr_cpu_ids; c++)
			set_cpu_online(c, true);
		host::set_cpu(0);
		free_irq(irq, &cookie);
		irq_free_descs(irq, 1);
	}
	struct irq_desc *desc()
	{
		return irq_to_desc(irq);
	}
	void offline(unsigned int cpu)
	{
		host::set_cpu(cpu);
		set_cpu_online(cpu, false);
		local_irq_disable();
		irq_migrate_all_off_this_cpu();
		local_irq_enable();
		host::set_cpu(0);
	}
};

TEST_F(MigrateTest, ManagedShutdownAndRestart)
{
	struct irq_affinity_desc aff = {};
	cpumask_set_cpu(5, &aff.mask);
	aff.is_managed = 1;
	start(&aff);
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_STARTED));
	EXPECT_TRUE(cpumask_test_cpu(5, desc()->irq_common_data.effective_affinity));

	offline(5);
	EXPECT_TRUE(irqd_has(desc(), IRQD_MANAGED_SHUTDOWN));
	EXPECT_FALSE(irqd_has(desc(), IRQD_IRQ_STARTED));
	EXPECT_TRUE(cpumask_equal(desc()->irq_common_data.affinity, &aff.mask));

	set_cpu_online(5, true);
	EXPECT_EQ(irq_affinity_online_cpu(5), 0);
	EXPECT_FALSE(irqd_has(desc(), IRQD_MANAGED_SHUTDOWN));
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_STARTED));
}

TEST_F(MigrateTest, UnmanagedFallsBackToOnlineCpus)
{
	start(nullptr);
	struct cpumask six;
	cpumask_clear(&six);
	cpumask_set_cpu(6, &six);
	irq_modify_status(irq, 0, IRQ_MOVE_PCNTXT);
	ASSERT_EQ(irq_set_affinity(irq, &six), 0);
	ASSERT_TRUE(cpumask_equal(desc()->irq_common_data.effective_affinity, &six));

	offline(6);
	EXPECT_FALSE(irqd_has(desc(), IRQD_MANAGED_SHUTDOWN));
	EXPECT_FALSE(cpumask_test_cpu(6, desc()->irq_common_data.effective_affinity));
	EXPECT_TRUE(cpumask_equal(desc()->irq_common_data.effective_affinity, cpu_online_mask));
}

TEST_F(MigrateTest, PendingMoveToDeadCpuDropped)
{
	start(nullptr);
	struct cpumask two, seven;
	cpumask_clear(&two);
	cpumask_set_cpu(2, &two);
	cpumask_clear(&seven);
	cpumask_set_cpu(7, &seven);
	ASSERT_EQ(irq_set_affinity(irq, &two), 0); // not movable in process context: pending
	EXPECT_TRUE(irqd_has(desc(), IRQD_SETAFFINITY_PENDING));
	ASSERT_EQ(irq_force_affinity(irq, &seven), 0); // still pending; the newest target wins
	// Settle on CPU 2 first by running the pending move.
	irqd_clear(desc(), IRQD_SETAFFINITY_PENDING);
	irq_modify_status(irq, 0, IRQ_MOVE_PCNTXT);
	ASSERT_EQ(irq_set_affinity(irq, &two), 0);
	irq_modify_status(irq, IRQ_MOVE_PCNTXT, 0);

	ASSERT_EQ(irq_set_affinity(irq, &seven), 0);
	ASSERT_TRUE(irqd_has(desc(), IRQD_SETAFFINITY_PENDING));
	offline(7); // the line is on CPU 2: not moved, and the dead move is dropped
	EXPECT_FALSE(irqd_has(desc(), IRQD_SETAFFINITY_PENDING));
	EXPECT_TRUE(cpumask_equal(desc()->irq_common_data.effective_affinity, &two));
}

} // namespace
