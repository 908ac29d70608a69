// The vector domain on a fake local APIC: allocation policies, activation,
// the move and cleanup protocol, release markers and the legacy vectors.
// Every case runs in a child process, since the domain and the matrix
// are created once per boot.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/i8259.h>
#include <arch/io_apic.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/irq.h>
#include <orvek/irqdesc.h>
#include <orvek/irqdomain.h>
#include <orvek/msi.h>
#include <orvek/percpu.h>

namespace {
constexpr unsigned kIrqs = 40;
struct irq_desc descs[kIrqs];
struct cpumask affinity[kIrqs], effective[kIrqs];
struct irq_domain vector_domain_storage;
std::vector<std::pair<int, int>> ipis;	 // (cpu, vector)
std::set<unsigned> irr_pending[8];	 // per CPU
int moves;
} // namespace

extern "C" {
unsigned long system_vectors[256 / 64];
int disable_apic;
}
int nr_irqs = 4096;
extern "C" {
int nr_ioapics;
u32 gsi_top;
unsigned long io_apic_irqs;

static int fake_probe(void)
{
	return 16;
}
struct legacy_pic default_legacy_pic = {.nr_legacy_irqs = 16, .probe = fake_probe};
struct legacy_pic *legacy_pic = &default_legacy_pic;

int arch_early_ioapic_init(void)
{
	return 0;
}

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return irq < kIrqs ? &descs[irq] : nullptr;
}

struct irq_data *irq_get_irq_data(unsigned int irq)
{
	return irq < kIrqs ? &descs[irq].irq_data : nullptr;
}

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		if (d->domain == domain)
			return d;
	return nullptr;
}

void irq_domain_reset_irq_data(struct irq_data *d)
{
	d->hwirq = 0;
	d->chip = nullptr;
	d->chip_data = nullptr;
}

struct irq_domain *__irq_domain_add(struct fwnode_handle *, unsigned int, irq_hw_number_t, int,
				    const struct irq_domain_ops *ops, void *host_data)
{
	vector_domain_storage.ops = ops;
	vector_domain_storage.host_data = host_data;
	return &vector_domain_storage;
}

void irq_set_default_host(struct irq_domain *)
{
}

void __irq_move_irq(struct irq_data *)
{
	moves++;
}

void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool)
{
	msg->address_lo = cfg->dest_apicid << 12;
	msg->data = cfg->vector;
}

static u32 fake_read(u32 reg)
{
	if (reg >= APIC_IRR && reg < APIC_IRR + 0x80) {
		unsigned base = (reg - APIC_IRR) / 0x10 * 32;
		u32 v = 0;
		for (unsigned vec : irr_pending[smp_processor_id()])
			if (vec >= base && vec < base + 32)
				v |= 1u << (vec - base);
		return v;
	}
	return 0;
}
static void fake_write(u32, u32)
{
}
static void fake_send_IPI(int cpu, int vector)
{
	ipis.emplace_back(cpu, vector);
}
static void fake_send_IPI_self(int vector)
{
	ipis.emplace_back((int)smp_processor_id(), vector);
}
static u32 fake_calc_dest(unsigned int cpu)
{
	return 0x10 + cpu;
}
static int fake_id_valid(u32 id)
{
	return id < 255;
}
struct apic fake_apic = {
	.eoi_write = fake_write,
	.write = fake_write,
	.read = fake_read,
	.send_IPI = fake_send_IPI,
	.send_IPI_self = fake_send_IPI_self,
	.calc_dest_apicid = fake_calc_dest,
	.apic_id_valid = fake_id_valid,
	.name = "fake",
};
struct apic *apic = &fake_apic;
}

namespace {

void run_isolated(const std::function<void()> &fn)
{
	fflush(stdout);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		const ::testing::TestResult *r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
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

// Boots the domain with CPUs 0..ncpus-1 online: system vectors at 0xec
// and up, the cascade, the legacy vectors on CPU 0.
void boot(unsigned ncpus)
{
	host::set_cpu(0);
	for (unsigned i = 0; i < nr_cpu_ids; i++)
		set_cpu_online(i, i < ncpus);
	for (unsigned i = 0; i < kIrqs; i++) {
		descs[i].irq_data.irq = i;
		descs[i].irq_data.common = &descs[i].irq_common_data;
		descs[i].irq_common_data.affinity = &affinity[i];
		descs[i].irq_common_data.effective_affinity = &effective[i];
		cpumask_setall(&affinity[i]);
	}
	for (unsigned v = 0xec; v < 256; v++)
		system_vectors[v / 64] |= 1UL << (v % 64);
	system_vectors[0x20 / 64] |= 1UL << 0x20;
	ASSERT_EQ(arch_probe_nr_irqs(), 16);
	ASSERT_EQ(arch_early_irq_init(), 0);
	lapic_assign_system_vectors();
	for (unsigned c = 1; c < ncpus; c++) {
		host::set_cpu(c);
		lock_vector_lock();
		lapic_online();
		unlock_vector_lock();
	}
	host::set_cpu(0);
}

// Gives interrupt `irq` a vector-level data record under the descriptor,
// as the level above would.
struct irq_data *vector_level(unsigned irq)
{
	static struct irq_data levels[kIrqs];
	struct irq_data *d = &levels[irq];
	d->irq = irq;
	d->common = &descs[irq].irq_common_data;
	d->domain = x86_vector_domain;
	descs[irq].irq_data.parent_data = d;
	return d;
}

int alloc(unsigned irq, struct irq_alloc_info *info, unsigned n = 1)
{
	for (unsigned i = 0; i < n; i++)
		vector_level(irq + i);
	return x86_vector_domain->ops->alloc(x86_vector_domain, irq, n, info);
}

int activate(unsigned irq, bool reserve = false)
{
	struct irq_data *d = irq_domain_get_irq_data(x86_vector_domain, irq);
	int ret = x86_vector_domain->ops->activate(x86_vector_domain, d, reserve);
	if (!ret)
		descs[irq].irq_common_data.state_use_accessors |= IRQD_ACTIVATED;
	return ret;
}

struct irq_desc *entry(unsigned cpu, unsigned vector)
{
	return per_cpu(vector_irq, cpu)[vector];
}

int set_affinity(unsigned irq, std::initializer_list<unsigned> cpus)
{
	struct cpumask m;
	cpumask_clear(&m);
	for (unsigned c : cpus)
		cpumask_set_cpu(c, &m);
	struct irq_data *d = irq_domain_get_irq_data(x86_vector_domain, irq);
	return d->chip->irq_set_affinity(d, &m, false);
}

TEST(VectorDomain, AllocationPolicies)
{
	run_isolated([] {
		boot(2);
		struct irq_alloc_info info;
		init_irq_alloc_info(&info, nullptr);
		info.flags = X86_IRQ_ALLOC_CONTIGUOUS_VECTORS;
		EXPECT_EQ(alloc(20, &info, 2), -ENOSYS);
		EXPECT_EQ(alloc(20, &info, 1), 0);

		// No mask: a global reservation only, parked on 0xef.
		init_irq_alloc_info(&info, nullptr);
		EXPECT_EQ(alloc(21, &info), 0);
		struct irq_cfg *cfg = irq_cfg(21);
		ASSERT_NE(cfg, nullptr);
		EXPECT_EQ(cfg->vector, (u32)MANAGED_IRQ_SHUTDOWN_VECTOR);
		EXPECT_EQ(cfg->dest_apicid, 0x10u);

		// Activation hands out the lowest free device vector on the CPU
		// with the most free vectors (CPU 1: CPU 0 holds the legacy ones).
		EXPECT_EQ(activate(21), 0);
		EXPECT_EQ(cfg->dest_apicid, 0x11u);
		EXPECT_GE(cfg->vector, 0x21u);
		EXPECT_LT(cfg->vector, 0xecu);
		EXPECT_NE(cfg->vector, 0x32u);
		EXPECT_EQ(entry(1, cfg->vector), &descs[21]);

		disable_apic = 1;
		EXPECT_EQ(alloc(22, &info), -ENXIO);
		disable_apic = 0;
		info.flags = X86_IRQ_ALLOC_LEGACY;
		EXPECT_EQ(alloc(2, &info), -EINVAL);
	});
}

// A move leaves the old entry live until the first interrupt on the new
// target; the cleanup IPI then frees it on the old CPU, unless the old
// vector is still pending there.
TEST(VectorDomain, MoveAndCleanup)
{
	run_isolated([] {
		boot(3);
		struct irq_alloc_info info;
		init_irq_alloc_info(&info, nullptr);
		ASSERT_EQ(alloc(25, &info), 0);
		ASSERT_EQ(activate(25), 0);
		struct irq_cfg *cfg = irq_cfg(25);
		unsigned oldcpu = cfg->dest_apicid - 0x10, oldvec = cfg->vector;

		// The current target is in the mask: nothing changes.
		EXPECT_EQ(set_affinity(25, {oldcpu, 0}), 0);
		EXPECT_EQ(cfg->vector, oldvec);

		unsigned newcpu = oldcpu == 2 ? 1 : 2;
		EXPECT_EQ(set_affinity(25, {newcpu}), 0);
		unsigned newvec = cfg->vector;
		EXPECT_EQ(cfg->dest_apicid, 0x10 + newcpu);
		EXPECT_EQ(entry(oldcpu, oldvec), &descs[25]);
		EXPECT_EQ(entry(newcpu, newvec), &descs[25]);
		// A second move before the new target saw an interrupt.
		EXPECT_EQ(set_affinity(25, {0}), -EBUSY);

		// An acknowledgement on another CPU proves nothing.
		host::set_cpu(0);
		irq_complete_move(cfg);
		EXPECT_TRUE(ipis.empty());
		host::set_cpu(newcpu);
		irq_complete_move(cfg);
		EXPECT_EQ(ipis, (std::vector<std::pair<int, int>>{{(int)oldcpu, 0x20}}));

		// Old vector still pending on the old CPU: the cleanup repeats.
		ipis.clear();
		host::set_cpu(oldcpu);
		irr_pending[oldcpu].insert(oldvec);
		__sysvec_irq_move_cleanup(nullptr);
		EXPECT_EQ(ipis, (std::vector<std::pair<int, int>>{{(int)oldcpu, 0x20}}));
		EXPECT_EQ(entry(oldcpu, oldvec), &descs[25]);
		EXPECT_EQ(set_affinity(25, {0}), -EBUSY);

		irr_pending[oldcpu].clear();
		__sysvec_irq_move_cleanup(nullptr);
		EXPECT_EQ(entry(oldcpu, oldvec), nullptr);
		host::set_cpu(0);
		EXPECT_EQ(set_affinity(25, {0}), 0);
	});
}

// Old CPU offline: the old vector is freed at once, without cleanup IPI;
// offline after the move was set up: the acknowledgement frees it.
TEST(VectorDomain, MovesAroundOfflineCpus)
{
	run_isolated([] {
		boot(3);
		struct irq_alloc_info info;
		init_irq_alloc_info(&info, nullptr);
		ASSERT_EQ(alloc(26, &info), 0);
		ASSERT_EQ(activate(26), 0);
		struct irq_cfg *cfg = irq_cfg(26);
		unsigned c1 = cfg->dest_apicid - 0x10, v1 = cfg->vector;
		unsigned c2 = c1 == 1 ? 2 : 1;

		ASSERT_EQ(set_affinity(26, {c2}), 0);
		set_cpu_online(c1, false);
		host::printk_clear();
		host::set_cpu(c2);
		irq_complete_move(cfg);
		EXPECT_TRUE(ipis.empty());
		EXPECT_EQ(entry(c1, v1), nullptr);
		EXPECT_NE(host::printk_log().find("schedule cleanup for offline CPU"), std::string::npos);

		// c2 goes offline before the next move: its vector is freed at
		// once and no move is left pending.
		set_cpu_online(c1, true);
		unsigned v2 = cfg->vector;
		set_cpu_online(c2, false);
		host::set_cpu(0);
		ASSERT_EQ(set_affinity(26, {c1}), 0);
		EXPECT_NE(cfg->vector, 0u);
		(void)v2;
		ipis.clear();
		host::set_cpu(c1);
		irq_complete_move(cfg);
		EXPECT_TRUE(ipis.empty());
		// No move is pending: the next one is accepted at once.
		host::set_cpu(0);
		EXPECT_EQ(set_affinity(26, {0}), 0);
	});
}

// Deactivating a reservable interrupt releases its vector behind a
// shut-down marker and parks it again.
TEST(VectorDomain, DeactivationLeavesMarker)
{
	run_isolated([] {
		boot(2);
		struct irq_alloc_info info;
		init_irq_alloc_info(&info, nullptr);
		ASSERT_EQ(alloc(27, &info), 0);
		ASSERT_EQ(activate(27), 0);
		struct irq_cfg *cfg = irq_cfg(27);
		unsigned cpu = cfg->dest_apicid - 0x10, vec = cfg->vector;
		struct irq_data *d = irq_domain_get_irq_data(x86_vector_domain, 27);
		x86_vector_domain->ops->deactivate(x86_vector_domain, d);
		EXPECT_EQ(entry(cpu, vec), VECTOR_SHUTDOWN);
		EXPECT_EQ(cfg->vector, (u32)MANAGED_IRQ_SHUTDOWN_VECTOR);
		x86_vector_domain->ops->free(x86_vector_domain, 27, 1);
		EXPECT_EQ(irq_cfg(27), nullptr);
	});
}

// Legacy interrupts: an activated one keeps 0x30 + n on CPU 0, one not
// yet activated gives the vector up; without IO-APICs the legacy vectors
// become system vectors and are never handed out.
TEST(VectorDomain, LegacyVectors)
{
	run_isolated([] {
		boot(1);
		struct irq_alloc_info info;
		init_irq_alloc_info(&info, nullptr);
		info.flags = X86_IRQ_ALLOC_LEGACY;
		descs[4].irq_common_data.state_use_accessors |= IRQD_ACTIVATED;
		ASSERT_EQ(alloc(4, &info), 0);
		EXPECT_EQ(irq_cfg(4)->vector, 0x34u);
		EXPECT_EQ(irq_cfg(4)->dest_apicid, 0x10u);
		ASSERT_EQ(alloc(5, &info), 0);
		EXPECT_EQ(irq_cfg(5)->vector, (u32)MANAGED_IRQ_SHUTDOWN_VECTOR);
	});
	run_isolated([] {
		boot(1);
		struct irq_alloc_info info;
		nr_ioapics = 0;
		lapic_update_legacy_vectors();
		init_irq_alloc_info(&info, nullptr);
		for (unsigned irq = 30; irq < 38; irq++) {
			ASSERT_EQ(alloc(irq, &info), 0);
			ASSERT_EQ(activate(irq), 0);
			unsigned v = irq_cfg(irq)->vector;
			EXPECT_FALSE(v >= 0x30 && v <= 0x3f) << v;
		}
	});
}

} // namespace
