// What every x86 interrupt hierarchy shares: the per-CPU vector table,
// the vector-level configuration that hardware messages are composed
// from, the allocation attributes passed down the hierarchy, and the
// vector domain's services.
#pragma once

#include <arch/irq_vectors.h>
#include <orvek/compiler.h>
#include <orvek/percpu.h>
#include <orvek/types.h>

struct irq_desc;
struct irq_data;
struct irq_domain;
struct cpumask;
struct msi_desc;
struct pt_regs;

// Entries of vector_irq that hold no descriptor.
#define VECTOR_UNUSED nullptr
#define VECTOR_SHUTDOWN ((struct irq_desc *)-1L)
#define VECTOR_RETRIGGERED ((struct irq_desc *)-2L)

typedef struct irq_desc *vector_irq_t[NR_VECTORS];

static inline bool vector_entry_is_desc(struct irq_desc *d)
{
	return d && (unsigned long)d < (unsigned long)-4095L;
}

struct irq_cfg {
	u32 dest_apicid;
	u32 vector;
};

enum irq_alloc_type {
	X86_IRQ_ALLOC_TYPE_IOAPIC = 1,
	X86_IRQ_ALLOC_TYPE_HPET,
	X86_IRQ_ALLOC_TYPE_PCI_MSI,
	X86_IRQ_ALLOC_TYPE_PCI_MSIX,
	X86_IRQ_ALLOC_TYPE_DMAR,
	X86_IRQ_ALLOC_TYPE_AMDVI,
	X86_IRQ_ALLOC_TYPE_UV,
};

#define X86_IRQ_ALLOC_CONTIGUOUS_VECTORS 0x1u
#define X86_IRQ_ALLOC_LEGACY 0x2u

struct ioapic_alloc_info {
	int pin;
	int node;
	u32 is_level : 1;
	u32 active_low : 1;
	u32 valid : 1;
};

struct uv_alloc_info {
	int limit;
	int blade;
	unsigned long offset;
	const char *name;
};

struct irq_alloc_info {
	enum irq_alloc_type type;
	u32 flags;
	u32 devid;
	unsigned long hwirq;
	const struct cpumask *mask;
	struct msi_desc *desc;
	void *data;
	union {
		struct ioapic_alloc_info ioapic;
		struct uv_alloc_info uv;
	};
};

__BEGIN_DECLS
// Written under vector_lock (other CPUs' entries) or by the owning CPU
// in interrupt context (emptying a marker); read locklessly by the
// owning CPU's interrupt entry.
DECLARE_PER_CPU(vector_irq_t, vector_irq);

extern struct irq_domain *x86_vector_domain;

void lock_vector_lock(void);
void unlock_vector_lock(void);
struct irq_cfg *irqd_cfg(struct irq_data *irqd);
struct irq_cfg *irq_cfg(unsigned int irq);
void irq_complete_move(struct irq_cfg *cfg);
void send_cleanup_vector(struct irq_cfg *cfg);
void apic_ack_irq(struct irq_data *irqd);
void apic_ack_edge(struct irq_data *irqd);
void lapic_online(void);
void lapic_offline(void);
int lapic_can_unplug_cpu(void);
void lapic_assign_legacy_vector(unsigned int isairq, bool replace);
void lapic_assign_system_vectors(void);
void lapic_update_legacy_vectors(void);
void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask);
void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src);
void __sysvec_irq_move_cleanup(struct pt_regs *regs);

void init_ISA_irqs(void);
void native_init_IRQ(void);
__END_DECLS
