// The vector space and the root interrupt domain "VECTOR": every x86
// interrupt gets its (CPU, vector) target here, moves between targets
// with a cleanup IPI to the old CPU, and is reached from the interrupt
// entry through the per-CPU vector_irq table.
//
// Locking: vector_lock (raw, interrupts off) guards the matrix,
// vector_searchmask, every apic_chip_data, the cleanup lists and writes to
// another CPU's vector_irq. It nests inside an interrupt descriptor's lock.
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/i8259.h>
#include <arch/io_apic.h>
#include <arch/traps.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <orvek/irqdesc.h>
#include <orvek/irqdomain.h>
#include <orvek/list.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>

struct apic_chip_data {
	struct irq_cfg hw_irq_cfg;
	unsigned int vector;
	unsigned int prev_vector;
	unsigned int cpu;
	unsigned int prev_cpu;
	unsigned int irq;
	struct hlist_node clist; // on prev_cpu's cleanup_list; under vector_lock
	unsigned int move_in_progress : 1, is_managed : 1, can_reserve : 1, has_reserved : 1;
};

struct irq_domain *x86_vector_domain;
static DEFINE_RAW_SPINLOCK(vector_lock);
static struct irq_matrix *vector_matrix;	   // under vector_lock
static struct cpumask vector_searchmask_storage; // under vector_lock
static struct cpumask *const vector_searchmask = &vector_searchmask_storage;

DEFINE_PER_CPU(vector_irq_t, vector_irq);
static DEFINE_PER_CPU(struct hlist_head, cleanup_list); // under vector_lock

extern "C" unsigned long system_vectors[];

void lock_vector_lock(void)
{
	raw_spin_lock(&vector_lock);
}

void unlock_vector_lock(void)
{
	raw_spin_unlock(&vector_lock);
}

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask)
{
	memset(info, 0, sizeof(*info));
	info->mask = mask;
}

void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}

static struct apic_chip_data *apic_chip_data(struct irq_data *irqd)
{
	if (!irqd)
		return nullptr;
	while (irqd->parent_data)
		irqd = irqd->parent_data;
	return (struct apic_chip_data *)irqd->chip_data;
}

struct irq_cfg *irqd_cfg(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	return apicd ? &apicd->hw_irq_cfg : nullptr;
}

struct irq_cfg *irq_cfg(unsigned int irq)
{
	return irqd_cfg(irq_get_irq_data(irq));
}

static bool irqd_state(struct irq_data *irqd, unsigned int bit)
{
	return irqd->common->state_use_accessors & bit;
}

static void irqd_state_set(struct irq_data *irqd, unsigned int bit)
{
	irqd->common->state_use_accessors |= bit;
}

static bool irqd_managed(struct irq_data *irqd)
{
	return irqd_state(irqd, IRQD_AFFINITY_MANAGED);
}

static const struct cpumask *irqd_affinity(struct irq_data *irqd)
{
	return irqd->common->affinity;
}

static struct irq_desc *irqd_desc(struct irq_data *irqd)
{
	return irq_to_desc(irqd->irq);
}

static void apic_update_irq_cfg(struct irq_data *irqd, unsigned int vector, unsigned int cpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	lockdep_assert_held(&vector_lock);
	apicd->hw_irq_cfg.vector = vector;
	apicd->hw_irq_cfg.dest_apicid = apic->calc_dest_apicid(cpu);
	if (irqd->common->effective_affinity)
		cpumask_copy(irqd->common->effective_affinity, cpumask_of(cpu));
}

static void apic_update_vector(struct irq_data *irqd, unsigned int newvec, unsigned int newcpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	struct irq_desc *desc = irqd_desc(irqd);
	bool managed = irqd_managed(irqd);

	lockdep_assert_held(&vector_lock);
	apicd->prev_vector = 0;
	if (!apicd->vector || apicd->vector == MANAGED_IRQ_SHUTDOWN_VECTOR)
		goto setnew;
	// The old entry keeps the descriptor so that interrupts still in
	// flight to it are served until the cleanup releases it.
	if (cpu_online(apicd->cpu)) {
		apicd->move_in_progress = true;
		apicd->prev_vector = apicd->vector;
		apicd->prev_cpu = apicd->cpu;
		WARN_ON_ONCE(apicd->cpu == newcpu);
	} else {
		irq_matrix_free(vector_matrix, apicd->cpu, apicd->vector, managed);
	}
setnew:
	apicd->vector = newvec;
	apicd->cpu = newcpu;
	BUG_ON(vector_entry_is_desc(per_cpu(vector_irq, newcpu)[newvec]));
	per_cpu(vector_irq, newcpu)[newvec] = desc;
}

static void vector_assign_managed_shutdown(struct irq_data *irqd)
{
	unsigned int cpu = cpumask_first(cpu_online_mask);

	apic_update_irq_cfg(irqd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpu);
}

static int reserve_managed_vector(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irqd_affinity(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&vector_lock, flags);
	apicd->is_managed = true;
	ret = irq_matrix_reserve_managed(vector_matrix, affmsk);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

static void reserve_irq_vector_locked(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	irq_matrix_reserve(vector_matrix);
	apicd->can_reserve = true;
	apicd->has_reserved = true;
	irqd_state_set(irqd, IRQD_CAN_RESERVE);
	vector_assign_managed_shutdown(irqd);
}

static int reserve_irq_vector(struct irq_data *irqd)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&vector_lock, flags);
	reserve_irq_vector_locked(irqd);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return 0;
}

static int assign_vector_locked(struct irq_data *irqd, const struct cpumask *dest)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool resvd = apicd->has_reserved;
	unsigned int cpu = apicd->cpu;
	int vector = (int)apicd->vector;

	lockdep_assert_held(&vector_lock);
	if (vector && cpu_online(cpu) && cpumask_test_cpu(cpu, dest))
		return 0;
	if (apicd->move_in_progress || !hlist_unhashed(&apicd->clist))
		return -EBUSY;
	vector = irq_matrix_alloc(vector_matrix, dest, resvd, &cpu);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static int assign_irq_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&vector_lock, flags);
	cpumask_and(vector_searchmask, dest, cpu_online_mask);
	ret = assign_vector_locked(irqd, vector_searchmask);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

// One NUMA node in this system: the node steps of the fallback order
// collapse into the affinity and online steps.
static int assign_irq_vector_any_locked(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irqd_affinity(irqd);

	if (affmsk) {
		cpumask_and(vector_searchmask, affmsk, cpu_online_mask);
		if (!assign_vector_locked(irqd, vector_searchmask))
			return 0;
	}
	return assign_vector_locked(irqd, cpu_online_mask);
}

static int assign_irq_vector_policy(struct irq_data *irqd, struct irq_alloc_info *info)
{
	if (irqd_managed(irqd))
		return reserve_managed_vector(irqd);
	if (info->mask)
		return assign_irq_vector(irqd, info->mask);
	return reserve_irq_vector(irqd);
}

static int assign_managed_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	const struct cpumask *affmsk = irqd_affinity(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned int cpu;
	int vector;

	cpumask_and(vector_searchmask, dest, affmsk);
	if (apicd->vector && cpumask_test_cpu(apicd->cpu, vector_searchmask))
		return 0;
	vector = irq_matrix_alloc_managed(vector_matrix, vector_searchmask, &cpu);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static void clear_irq_vector(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool managed = irqd_managed(irqd);
	unsigned int vector = apicd->vector;

	lockdep_assert_held(&vector_lock);
	if (!vector)
		return;
	per_cpu(vector_irq, apicd->cpu)[vector] = VECTOR_SHUTDOWN;
	irq_matrix_free(vector_matrix, apicd->cpu, vector, managed);
	apicd->vector = 0;

	vector = apicd->prev_vector;
	if (!vector)
		return;
	per_cpu(vector_irq, apicd->prev_cpu)[vector] = VECTOR_SHUTDOWN;
	irq_matrix_free(vector_matrix, apicd->prev_cpu, vector, managed);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
	hlist_del_init(&apicd->clist);
}

static void x86_vector_deactivate(struct irq_domain *, struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;

	if (!apicd->is_managed && !apicd->can_reserve)
		return;
	if (apicd->has_reserved)
		return;
	raw_spin_lock_irqsave(&vector_lock, flags);
	clear_irq_vector(irqd);
	if (apicd->can_reserve)
		reserve_irq_vector_locked(irqd);
	else
		vector_assign_managed_shutdown(irqd);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
}

static int activate_reserved(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret = assign_irq_vector_any_locked(irqd);

	if (!ret) {
		apicd->has_reserved = false;
		if (!irqd_state(irqd, IRQD_CAN_RESERVE))
			apicd->can_reserve = false;
	}
	const struct cpumask *eff = irqd->common->effective_affinity;
	if (eff && irqd_affinity(irqd) && !cpumask_subset(eff, irqd_affinity(irqd)))
		pr_warn("irq %u: Affinity broken due to vector space exhaustion.\n", irqd->irq);
	return ret;
}

static int activate_managed(struct irq_data *irqd)
{
	const struct cpumask *dest = irqd_affinity(irqd);
	int ret;

	cpumask_and(vector_searchmask, dest, cpu_online_mask);
	if (WARN_ON_ONCE(cpumask_empty(vector_searchmask))) {
		pr_err("Managed startup for irq %u, but no CPU\n", irqd->irq);
		return -EINVAL;
	}
	ret = assign_managed_vector(irqd, vector_searchmask);
	if (WARN_ON_ONCE(ret < 0))
		pr_err("Managed startup irq %u, no vector available\n", irqd->irq);
	return ret;
}

static int x86_vector_activate(struct irq_domain *, struct irq_data *irqd, bool reserve)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&vector_lock, flags);
	if (!apicd->can_reserve && !apicd->is_managed)
		assign_irq_vector_any_locked(irqd);
	else if (reserve || irqd_state(irqd, IRQD_MANAGED_SHUTDOWN))
		vector_assign_managed_shutdown(irqd);
	else if (apicd->is_managed)
		ret = activate_managed(irqd);
	else if (apicd->has_reserved)
		ret = activate_reserved(irqd);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

static void vector_free_reserved_and_managed(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	if (apicd->has_reserved)
		irq_matrix_remove_reserved(vector_matrix);
	if (apicd->is_managed)
		irq_matrix_remove_managed(vector_matrix, irqd_affinity(irqd));
}

static void x86_vector_free_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irqd = irq_domain_get_irq_data(domain, virq + i);
		if (!irqd || !irqd->chip_data)
			continue;
		struct apic_chip_data *apicd = (struct apic_chip_data *)irqd->chip_data;
		unsigned long flags;

		raw_spin_lock_irqsave(&vector_lock, flags);
		clear_irq_vector(irqd);
		vector_free_reserved_and_managed(irqd);
		irq_domain_reset_irq_data(irqd);
		raw_spin_unlock_irqrestore(&vector_lock, flags);
		kfree(apicd);
	}
}

static bool vector_configure_legacy(unsigned int virq, struct irq_data *irqd, struct apic_chip_data *apicd)
{
	unsigned long flags;
	bool realloc = false;

	apicd->vector = ISA_IRQ_VECTOR(virq);
	apicd->cpu = 0;
	raw_spin_lock_irqsave(&vector_lock, flags);
	if (irqd_state(irqd, IRQD_ACTIVATED)) {
		apic_update_irq_cfg(irqd, apicd->vector, apicd->cpu);
	} else {
		apicd->can_reserve = true;
		irqd_state_set(irqd, IRQD_CAN_RESERVE);
		clear_irq_vector(irqd);
		realloc = true;
	}
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return realloc;
}

static int x86_vector_alloc_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	int err = 0;
	unsigned int i;

	if (disable_apic)
		return -ENXIO;
	if (nr_irqs > 1 && (info->flags & X86_IRQ_ALLOC_CONTIGUOUS_VECTORS))
		return -ENOSYS;
	if ((info->flags & X86_IRQ_ALLOC_LEGACY) && WARN_ON_ONCE(virq == 2))
		return -EINVAL;

	for (i = 0; i < nr_irqs; i++) {
		struct irq_data *irqd = irq_domain_get_irq_data(domain, virq + i);
		BUG_ON(!irqd);
		WARN_ON_ONCE(irqd->chip_data);
		struct apic_chip_data *apicd = (struct apic_chip_data *)kzalloc(sizeof(*apicd), GFP_KERNEL);
		if (!apicd) {
			err = -ENOMEM;
			goto error;
		}
		INIT_HLIST_NODE(&apicd->clist);
		apicd->irq = virq + i;
		irqd->chip = &lapic_controller;
		irqd->chip_data = apicd;
		irqd->hwirq = virq + i;
		irqd_state_set(irqd, IRQD_SINGLE_TARGET | IRQD_HANDLE_ENFORCE_IRQCTX | IRQD_AFFINITY_ON_ACTIVATE);

		if ((info->flags & X86_IRQ_ALLOC_LEGACY) && !vector_configure_legacy(virq + i, irqd, apicd))
			continue;

		err = assign_irq_vector_policy(irqd, info);
		if (err) {
			irqd->chip_data = nullptr;
			kfree(apicd);
			goto error;
		}
	}
	return 0;
error:
	x86_vector_free_irqs(domain, virq, i);
	return err;
}

static int x86_vector_select(struct irq_domain *, struct irq_fwspec *fwspec, enum irq_domain_bus_token)
{
	if (apic->apic_id_valid(32768))
		return 0;
	// IO-APIC and HPET specs carry their controller's node; with no
	// firmware nodes in this system every such fwspec has this parent.
	return fwspec && fwspec->param_count == 1;
}

static const struct irq_domain_ops x86_vector_domain_ops = {
	.select = x86_vector_select,
	.alloc = x86_vector_alloc_irqs,
	.free = x86_vector_free_irqs,
	.activate = x86_vector_activate,
	.deactivate = x86_vector_deactivate,
};

extern "C" int __init arch_probe_nr_irqs(void)
{
	int nr;

	if (nr_irqs > (int)(NR_VECTORS * nr_cpu_ids))
		nr_irqs = (int)(NR_VECTORS * nr_cpu_ids);
	nr = (int)(gsi_top + (u32)nr_legacy_irqs()) + 8 * (int)nr_cpu_ids;
	if (gsi_top <= NR_IRQS_LEGACY)
		nr += 8 * (int)nr_cpu_ids;
	else
		nr += (int)gsi_top * 16;
	if (nr < nr_irqs)
		nr_irqs = nr;
	return legacy_pic->probe();
}

extern "C" int __init arch_early_irq_init(void)
{
	x86_vector_domain = __irq_domain_add(nullptr, 0, ~0UL, 0, &x86_vector_domain_ops, nullptr);
	BUG_ON(!x86_vector_domain);
	x86_vector_domain->name = "VECTOR";
	irq_set_default_host(x86_vector_domain);
	vector_matrix = irq_alloc_matrix(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR);
	BUG_ON(!vector_matrix);
	return arch_early_ioapic_init();
}

void lapic_assign_legacy_vector(unsigned int irq, bool replace)
{
	irq_matrix_assign_system(vector_matrix, ISA_IRQ_VECTOR(irq), replace);
}

void __init lapic_update_legacy_vectors(void)
{
	if (nr_ioapics)
		return;
	for (unsigned int i = 0; i < (unsigned int)nr_legacy_irqs(); i++) {
		if (i != PIC_CASCADE_IR)
			lapic_assign_legacy_vector(i, true);
	}
}

void __init lapic_assign_system_vectors(void)
{
	unsigned int vector;

	for_each_set_bit(vector, system_vectors, NR_VECTORS)
		irq_matrix_assign_system(vector_matrix, vector, false);
	if (nr_legacy_irqs() > 1)
		lapic_assign_legacy_vector(PIC_CASCADE_IR, false);
	irq_matrix_online(vector_matrix);
	for (unsigned int i = 0; i < (unsigned int)nr_legacy_irqs(); i++) {
		if (i != PIC_CASCADE_IR)
			irq_matrix_assign(vector_matrix, ISA_IRQ_VECTOR(i));
	}
}

static struct irq_desc *__setup_vector_irq(unsigned int vector)
{
	unsigned int isairq = vector - ISA_IRQ_VECTOR(0);

	if (isairq >= (unsigned int)nr_legacy_irqs())
		return VECTOR_UNUSED;
	if (IO_APIC_IRQ(isairq))
		return VECTOR_UNUSED;
	return irq_to_desc(isairq);
}

// The caller holds vector_lock and marks this CPU online under it.
void lapic_online(void)
{
	irq_matrix_online(vector_matrix);
	for (unsigned int vector = 0; vector < NR_VECTORS; vector++)
		this_cpu_write(vector_irq[vector], __setup_vector_irq(vector));
}

void lapic_offline(void)
{
	lock_vector_lock();
	irq_matrix_offline(vector_matrix);
	unlock_vector_lock();
}

int lapic_can_unplug_cpu(void)
{
	unsigned int rsvd, avl, tomove, cpu = smp_processor_id();
	int ret = 0;

	raw_spin_lock(&vector_lock);
	tomove = irq_matrix_allocated(vector_matrix);
	avl = irq_matrix_available(vector_matrix, true);
	if (avl < tomove) {
		pr_warn("CPU %u has %u vectors, %u available. Cannot disable CPU\n", cpu, tomove, avl);
		ret = -ENOSPC;
	} else {
		rsvd = irq_matrix_reserved(vector_matrix);
		if (avl < rsvd)
			pr_warn("Reserved vectors %u > available %u. IRQ request may fail\n", rsvd, avl);
	}
	raw_spin_unlock(&vector_lock);
	return ret;
}

static int apic_set_affinity(struct irq_data *irqd, const struct cpumask *dest, bool)
{
	int err;

	if (WARN_ON_ONCE(!irqd_state(irqd, IRQD_ACTIVATED)))
		return -EIO;
	raw_spin_lock(&vector_lock);
	cpumask_and(vector_searchmask, dest, cpu_online_mask);
	if (irqd_managed(irqd))
		err = assign_managed_vector(irqd, vector_searchmask);
	else
		err = assign_vector_locked(irqd, vector_searchmask);
	raw_spin_unlock(&vector_lock);
	return err ? err : IRQ_SET_MASK_OK;
}

static int apic_retrigger_irq(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;

	raw_spin_lock_irqsave(&vector_lock, flags);
	apic->send_IPI((int)apicd->cpu, (int)apicd->vector);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return 1;
}

void apic_ack_irq(struct irq_data *irqd)
{
	if (irqd->common->state_use_accessors & IRQD_SETAFFINITY_PENDING)
		__irq_move_irq(irqd);
	apic_eoi();
}

void apic_ack_edge(struct irq_data *irqd)
{
	irq_complete_move(irqd_cfg(irqd));
	apic_ack_irq(irqd);
}

static void x86_vector_msi_compose_msg(struct irq_data *data, struct msi_msg *msg)
{
	__irq_msi_compose_msg(irqd_cfg(data), msg, false);
}

struct irq_chip lapic_controller = {
	.name = "APIC",
	.irq_ack = apic_ack_edge,
	.irq_set_affinity = apic_set_affinity,
	.irq_retrigger = apic_retrigger_irq,
	.irq_compose_msi_msg = x86_vector_msi_compose_msg,
};

static void free_moved_vector(struct apic_chip_data *apicd)
{
	unsigned int vector = apicd->prev_vector;
	unsigned int cpu = apicd->prev_cpu;

	irq_matrix_free(vector_matrix, cpu, vector, apicd->is_managed);
	per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
	hlist_del_init(&apicd->clist);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
}

static bool apic_irr_pending(unsigned int vector)
{
	return apic_read(APIC_IRR + (vector / 32) * 0x10) & (1u << (vector % 32));
}

void __sysvec_irq_move_cleanup(struct pt_regs *)
{
	struct hlist_head *clhead = this_cpu_ptr(&cleanup_list);
	struct apic_chip_data *apicd;
	struct hlist_node *tmp;

	apic_eoi();
	raw_spin_lock(&vector_lock);
	hlist_for_each_entry_safe(apicd, tmp, clhead, clist) {
		// Still pending on the old vector: the repeated cleanup, on the
		// lowest-priority vector, arrives after that interrupt is served.
		if (apic_irr_pending(apicd->prev_vector)) {
			apic->send_IPI_self(IRQ_MOVE_CLEANUP_VECTOR);
			continue;
		}
		free_moved_vector(apicd);
	}
	raw_spin_unlock(&vector_lock);
}

static void __send_cleanup_vector(struct apic_chip_data *apicd)
{
	unsigned int cpu;

	raw_spin_lock(&vector_lock);
	apicd->move_in_progress = 0;
	cpu = apicd->prev_cpu;
	if (cpu_online(cpu)) {
		hlist_add_head(&apicd->clist, per_cpu_ptr(&cleanup_list, cpu));
		apic->send_IPI((int)cpu, IRQ_MOVE_CLEANUP_VECTOR);
	} else {
		pr_warn("IRQ %u schedule cleanup for offline CPU %u\n", apicd->irq, cpu);
		free_moved_vector(apicd);
	}
	raw_spin_unlock(&vector_lock);
}

void send_cleanup_vector(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (apicd->move_in_progress)
		__send_cleanup_vector(apicd);
}

void irq_complete_move(struct irq_cfg *cfg)
{
	if (!cfg)
		return;
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (likely(!apicd->move_in_progress))
		return;
	if (apicd->cpu == smp_processor_id())
		__send_cleanup_vector(apicd);
}

extern "C" void irq_force_complete_move(struct irq_desc *desc)
{
	struct irq_data *irqd = irq_domain_get_irq_data(x86_vector_domain, irq_desc_get_irq(desc));
	if (!irqd)
		return;
	raw_spin_lock(&vector_lock);
	struct apic_chip_data *apicd = (struct apic_chip_data *)irqd->chip_data;
	if (apicd && apicd->prev_vector) {
		unsigned int cpu = smp_processor_id();
		if (apicd->cpu == cpu || apicd->prev_cpu == cpu) {
			if (apicd->move_in_progress)
				pr_warn("IRQ fixup: irq %d move in progress, old vector %d\n", (int)irqd->irq,
					(int)apicd->prev_vector);
			free_moved_vector(apicd);
		}
	}
	raw_spin_unlock(&vector_lock);
}

// Tests look at the matrix the domain allocates from.
struct irq_matrix *x86_vector_matrix(void)
{
	return vector_matrix;
}
