// The generic interrupt core: start-up hooks and the per-CPU vector
// matrix used by the platform's vector domain.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#include <orvek/cpumask.h>
#include <orvek/io.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>

struct irq_matrix;
struct irq_desc;
struct irq_domain;
struct msi_desc;
struct msi_msg;
struct seq_file;

// Trigger types (bits 0-3 of the settings and of the state).
enum {
	IRQ_TYPE_NONE = 0x0,
	IRQ_TYPE_EDGE_RISING = 0x1,
	IRQ_TYPE_EDGE_FALLING = 0x2,
	IRQ_TYPE_EDGE_BOTH = 0x3,
	IRQ_TYPE_LEVEL_HIGH = 0x4,
	IRQ_TYPE_LEVEL_LOW = 0x8,
	IRQ_TYPE_LEVEL_MASK = 0xc,
	IRQ_TYPE_SENSE_MASK = 0xf,
	IRQ_TYPE_DEFAULT = 0xf,
	IRQ_TYPE_PROBE = 0x10,
};

// Settings of irq_desc.status_use_accessors, changed by irq_modify_status.
enum {
	IRQ_LEVEL = 0x100,
	IRQ_PER_CPU = 0x200,
	IRQ_NOPROBE = 0x400,
	IRQ_NOREQUEST = 0x800,
	IRQ_NOAUTOEN = 0x1000,
	IRQ_NO_BALANCING = 0x2000,
	IRQ_MOVE_PCNTXT = 0x4000,
	IRQ_NESTED_THREAD = 0x8000,
	IRQ_NOTHREAD = 0x10000,
	IRQ_PER_CPU_DEVID = 0x20000,
	IRQ_IS_POLLED = 0x40000,
	IRQ_DISABLE_UNLAZY = 0x80000,
	IRQ_HIDDEN = 0x100000,
	IRQ_NO_DEBUG = 0x200000,
};
#define _IRQF_MODIFY_MASK 0x1fff0f

// State bits of irq_common_data.state_use_accessors.
enum {
	IRQD_TRIGGER_MASK = 0xf,
	IRQD_SETAFFINITY_PENDING = 0x100,
	IRQD_ACTIVATED = 0x200,
	IRQD_NO_BALANCING = 0x400,
	IRQD_PER_CPU = 0x800,
	IRQD_AFFINITY_SET = 0x1000,
	IRQD_LEVEL = 0x2000,
	IRQD_WAKEUP_STATE = 0x4000,
	IRQD_MOVE_PCNTXT = 0x8000,
	IRQD_IRQ_DISABLED = 0x10000,
	IRQD_IRQ_MASKED = 0x20000,
	IRQD_IRQ_INPROGRESS = 0x40000,
	IRQD_WAKEUP_ARMED = 0x80000,
	IRQD_FORWARDED_TO_VCPU = 0x100000,
	IRQD_AFFINITY_MANAGED = 0x200000,
	IRQD_IRQ_STARTED = 0x400000,
	IRQD_MANAGED_SHUTDOWN = 0x800000,
	IRQD_SINGLE_TARGET = 0x1000000,
	IRQD_DEFAULT_TRIGGER_SET = 0x2000000,
	IRQD_CAN_RESERVE = 0x4000000,
	IRQD_HANDLE_ENFORCE_IRQCTX = 0x8000000,
	IRQD_AFFINITY_ON_ACTIVATE = 0x10000000,
	IRQD_IRQ_ENABLED_ON_SUSPEND = 0x20000000,
};

// Data shared by every level of a chip hierarchy.
struct irq_common_data {
	unsigned int state_use_accessors; // IRQD_*; under the descriptor lock
	unsigned int node;
	void *handler_data;
	struct msi_desc *msi_desc;
	cpumask_var_t affinity;
	cpumask_var_t effective_affinity;
};

// One chip level of an interrupt; the descriptor holds the outermost.
struct irq_data {
	u32 mask;
	unsigned int irq;
	unsigned long hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};

enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE,
	IRQCHIP_STATE_MASKED,
	IRQCHIP_STATE_LINE_LEVEL,
};

// Results of irq_set_affinity.
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY,
	IRQ_SET_MASK_OK_DONE,
};

// Operations of one controller type; each is optional unless a flow
// handler calls it without a test (irq_eoi of fasteoi, irq_ack of edge).
struct irq_chip {
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	unsigned long flags;
};

// Chip flags.
enum {
	IRQCHIP_SET_TYPE_MASKED = 0x1,
	IRQCHIP_EOI_IF_HANDLED = 0x2,
	IRQCHIP_MASK_ON_SUSPEND = 0x4,
	IRQCHIP_ONOFFLINE_ENABLED = 0x8,
	IRQCHIP_SKIP_SET_WAKE = 0x10,
	IRQCHIP_ONESHOT_SAFE = 0x20,
	IRQCHIP_EOI_THREADED = 0x40,
	IRQCHIP_SUPPORTS_LEVEL_MSI = 0x80,
	IRQCHIP_SUPPORTS_NMI = 0x100,
	IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND = 0x200,
	IRQCHIP_AFFINITY_PRE_STARTUP = 0x400,
	IRQCHIP_IMMUTABLE = 0x800,
};

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

// ---- generic chips: memory-mapped controllers with one bit per line ----

struct irq_chip_regs {
	unsigned long enable;
	unsigned long disable;
	unsigned long mask;
	unsigned long ack;
	unsigned long eoi;
	unsigned long type;
	unsigned long polarity;
};

struct irq_chip_type {
	struct irq_chip chip;
	struct irq_chip_regs regs;
	irq_flow_handler_t handler;
	u32 type;
	u32 mask_cache_priv;
	u32 *mask_cache;
};

// Registers and caches are guarded by lock.
struct irq_chip_generic {
	raw_spinlock_t lock;
	void __iomem *reg_base;
	u32 (*reg_readl)(void __iomem *addr);
	void (*reg_writel)(u32 val, void __iomem *addr);
	void (*suspend)(struct irq_chip_generic *gc);
	void (*resume)(struct irq_chip_generic *gc);
	unsigned int irq_base;
	unsigned int irq_cnt;
	u32 mask_cache;
	u32 type_cache;
	u32 polarity_cache;
	u32 wake_enabled;
	u32 wake_active;
	unsigned int num_ct;
	void *private_data;
	unsigned long installed;
	unsigned long unused;
	struct irq_domain *domain;
	struct list_head list;
	struct irq_chip_type chip_types[];
};

enum irq_gc_flags {
	IRQ_GC_INIT_MASK_CACHE = 1 << 0,
	IRQ_GC_INIT_NESTED_LOCK = 1 << 1,
	IRQ_GC_MASK_CACHE_PER_TYPE = 1 << 2,
	IRQ_GC_NO_MASK = 1 << 3,
	IRQ_GC_BE_IO = 1 << 4,
};

struct irq_domain_chip_generic {
	unsigned int irqs_per_chip;
	unsigned int num_chips;
	unsigned int irq_flags_to_clear;
	unsigned int irq_flags_to_set;
	enum irq_gc_flags gc_flags;
	struct irq_chip_generic *gc[];
};

__BEGIN_DECLS
extern struct irq_chip no_irq_chip;
extern struct irq_chip dummy_irq_chip;
__END_DECLS

static inline bool irqd_is_level_type(const struct irq_data *d)
{
	return d->common->state_use_accessors & IRQD_LEVEL;
}

static inline u32 irqd_get_trigger_type(const struct irq_data *d)
{
	return d->common->state_use_accessors & IRQD_TRIGGER_MASK;
}

__BEGIN_DECLS
// Chip and flow-handler set-up; 0 or -EINVAL without descriptor.
int irq_set_chip(unsigned int irq, struct irq_chip *chip);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
struct irq_data *irq_get_irq_data(unsigned int irq);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);

// Flow handlers.
void handle_level_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_fasteoi_nmi(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
void handle_bad_irq(struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);

// Parent-level forwarding of a chip hierarchy.
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
// Applies a pending affinity change from the acknowledge path.
void __irq_move_irq(struct irq_data *idata);
// Carries out a pending affinity change of a masked interrupt.
void irq_move_masked_irq(struct irq_data *idata);
// Moves every interrupt off the CPU going offline.
void irq_migrate_all_off_this_cpu(void);

int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);
// Generic chips.
struct irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct, unsigned int irq_base,
						void __iomem *reg_base, irq_flow_handler_t handler);
void irq_init_generic_chip(struct irq_chip_generic *gc, const char *name, int num_ct, unsigned int irq_base,
			   void __iomem *reg_base, irq_flow_handler_t handler);
void irq_setup_generic_chip(struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags, unsigned int clr,
			    unsigned int set);
int irq_setup_alt_chip(struct irq_data *d, unsigned int type);
void irq_remove_generic_chip(struct irq_chip_generic *gc, u32 msk, unsigned int clr, unsigned int set);
void irq_gc_noop(struct irq_data *d);
void irq_gc_mask_disable_reg(struct irq_data *d);
void irq_gc_mask_set_bit(struct irq_data *d);
void irq_gc_mask_clr_bit(struct irq_data *d);
void irq_gc_unmask_enable_reg(struct irq_data *d);
void irq_gc_ack_set_bit(struct irq_data *d);
void irq_gc_ack_clr_bit(struct irq_data *d);
void irq_gc_mask_disable_and_ack_set(struct irq_data *d);
void irq_gc_eoi(struct irq_data *d);
int irq_gc_set_wake(struct irq_data *d, unsigned int on);
u32 irq_readl_be(void __iomem *addr);
void irq_writel_be(u32 val, void __iomem *addr);
int irq_gc_suspend(void);
void irq_gc_resume(void);
void irq_gc_shutdown(void);

int early_irq_init(void);
void init_irq_proc(void);
void init_IRQ(void);

// Vector matrix. No locking inside: the vector domain's lock serialises
// every call. "This CPU" is the CPU making the call.
struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end);
void irq_matrix_online(struct irq_matrix *m);
void irq_matrix_offline(struct irq_matrix *m);
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);
int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu);
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
void irq_matrix_reserve(struct irq_matrix *m);
void irq_matrix_remove_reserved(struct irq_matrix *m);
int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu);
void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);
unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown);
unsigned int irq_matrix_reserved(struct irq_matrix *m);
unsigned int irq_matrix_allocated(struct irq_matrix *m);
__END_DECLS
