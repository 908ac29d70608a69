// Interrupt descriptors: one per interrupt number, found through a
// radix tree that readers search under RCU; allocation and freeing are
// serialised by sparse_irq_lock.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/cpumask.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <orvek/kobject.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>

struct irq_affinity_notify;
struct module;
struct proc_dir_entry;

#define NR_IRQS 524544
// The most interrupt numbers there can ever be: NR_IRQS + 8196.
#define IRQ_BITMAP_BITS (NR_IRQS + 8196)

// Core state bits of irq_desc.core_internal_state__do_not_mess_with_it.
enum {
	IRQS_AUTODETECT = 0x1,
	IRQS_SPURIOUS_DISABLED = 0x2,
	IRQS_POLL_INPROGRESS = 0x8,
	IRQS_ONESHOT = 0x20,
	IRQS_REPLAY = 0x40,
	IRQS_WAITING = 0x80,
	IRQS_PENDING = 0x200,
	IRQS_SUSPENDED = 0x800,
	IRQS_TIMINGS = 0x1000,
	IRQS_NMI = 0x2000,
	IRQS_SYSFS = 0x4000,
};

// Checks of __irq_get_desc_lock.
enum {
	IRQ_GET_DESC_CHECK_GLOBAL = 1 << 0,	// refuse per-CPU-devid lines
	IRQ_GET_DESC_CHECK_PERCPU = 1 << 1 | 1, // refuse all others
};

#define IRQ_AFFINITY_MAX_SETS 4

// A device's request for vectors spread over the CPUs.
struct irq_affinity {
	unsigned int pre_vectors;  // leading vectors not spread
	unsigned int post_vectors; // trailing vectors not spread
	unsigned int nr_sets;	   // groups of spread vectors
	unsigned int set_size[IRQ_AFFINITY_MAX_SETS];
	void (*calc_sets)(struct irq_affinity *affd, unsigned int nvecs);
	void *priv;
};

// A requested affinity of one interrupt of an allocation.
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

// Every mutable field is guarded by lock unless it says otherwise.
struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	unsigned int *kstat_irqs; // per-CPU; each written by its own CPU only
	irq_flow_handler_t handle_irq;
	struct irqaction *action;
	unsigned int status_use_accessors;
	unsigned int core_internal_state__do_not_mess_with_it;
	unsigned int depth;
	unsigned int wake_depth;
	unsigned int tot_count;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	const struct cpumask *affinity_hint;
	struct irq_affinity_notify *affinity_notify;
	cpumask_var_t pending_mask;
	unsigned long threads_oneshot;
	atomic_t threads_active;
	wait_queue_head_t wait_for_threads;
	unsigned int nr_actions;
	unsigned int no_suspend_depth;
	unsigned int cond_suspend_depth;
	unsigned int force_resume_depth;
	struct proc_dir_entry *dir;
	struct callback_head rcu;
	struct kobject kobj;
	struct mutex request_mutex; // serialises request and free of actions
	int parent_irq;
	struct module *owner;
	const char *name;
};

extern int nr_irqs;

static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc)
{
	return &desc->irq_data;
}

static inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc)
{
	return desc->irq_data.chip;
}

static inline unsigned int irq_desc_get_irq(struct irq_desc *desc)
{
	return desc->irq_data.irq;
}

static inline void *irq_desc_get_handler_data(struct irq_desc *desc)
{
	return desc->irq_common_data.handler_data;
}

__BEGIN_DECLS
struct irq_desc *irq_to_desc(unsigned int irq);
unsigned int irq_get_next_irq(unsigned int offset);
void irq_lock_sparse(void);
void irq_unlock_sparse(void);
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);
int handle_irq_desc(struct irq_desc *desc);
int generic_handle_irq(unsigned int irq);
int generic_handle_irq_safe(unsigned int irq);
void kstat_incr_irq_this_cpu(unsigned int irq);
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs_usr(unsigned int irq);
int irq_set_percpu_devid(unsigned int irq);
int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);
// Lowest number handed out dynamically (platform).
unsigned int arch_dynirq_lower_bound(unsigned int from);
// Preallocated interrupt count; may lower nr_irqs (platform).
int arch_probe_nr_irqs(void);
int arch_early_irq_init(void);
// Reports and acknowledges a stray vector (platform).
void ack_bad_irq(unsigned int irq);
// nvecs records (caller frees), or null.
struct irq_affinity_desc *irq_create_affinity_masks(unsigned int nvecs, struct irq_affinity *affd);
unsigned int irq_calc_affinity_vectors(unsigned int minvec, unsigned int maxvec, const struct irq_affinity *affd);
__END_DECLS

#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
