// Platform and scheduler doubles for the interrupt-core host tests.
#include <gtest/gtest.h>

#include "doubles.h"

#include "kernel_names.h"
#include <orvek/irqdesc.h>
#include <orvek/sched.h>
#include <orvek/slab.h>

namespace irqt {
std::string log;
int bad_acks;
int wakeups;
} // namespace irqt

extern "C" {
void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}
int cpu_to_node(int cpu)
{
	(void)cpu;
	return 0;
}
int wake_up_process(struct task_struct *p)
{
	(void)p;
	irqt::wakeups++;
	return 1;
}
unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from < 16 ? 16 : from;
}
int arch_probe_nr_irqs(void)
{
	return 16;
}
int arch_early_irq_init(void)
{
	return 0;
}
void ack_bad_irq(unsigned int irq)
{
	(void)irq;
	irqt::bad_acks++;
}
void add_interrupt_randomness(int irq)
{
	(void)irq;
}
}

#include <orvek/cpumask.h>
#include <orvek/ratelimit.h>
#include <orvek/string.h>

extern "C" {
bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	(void)node;
	*mask = (struct cpumask *)kmalloc(sizeof(struct cpumask), flags);
	if (*mask)
		memset(*mask, 0, sizeof(struct cpumask));
	return *mask != nullptr;
}
void free_cpumask_var(cpumask_var_t mask)
{
	kfree(mask);
}
int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	(void)rs;
	(void)func;
	return 1;
}
}


namespace {
// Every stand-in CPU is possible and online.
class cpus_env : public ::testing::Environment {
	void SetUp() override
	{
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
			set_cpu_possible(cpu, true);
			set_cpu_online(cpu, true);
		}
	}
};
[[maybe_unused]] ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new cpus_env);
} // namespace
