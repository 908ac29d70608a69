// Interrupt core internals: state-bit accessors and the primitives shared
// by the descriptor, chip, request and control code. Everything here runs
// with the descriptor lock held unless it says otherwise.
#pragma once

#include <orvek/hardirq.h>
#include <orvek/irqdesc.h>

#define istate core_internal_state__do_not_mess_with_it

static inline unsigned int irqd_state(const struct irq_desc *desc)
{
	return desc->irq_common_data.state_use_accessors;
}
static inline bool irqd_has(const struct irq_desc *desc, unsigned int bits)
{
	return desc->irq_common_data.state_use_accessors & bits;
}
static inline void irqd_set(struct irq_desc *desc, unsigned int bits)
{
	desc->irq_common_data.state_use_accessors |= bits;
}
static inline void irqd_clear(struct irq_desc *desc, unsigned int bits)
{
	desc->irq_common_data.state_use_accessors &= ~bits;
}
static inline bool irq_settings_has(const struct irq_desc *desc, unsigned int bits)
{
	return desc->status_use_accessors & bits;
}

static inline struct irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline struct irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, false);
}
static inline void irq_put_desc_busunlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, true);
}

__BEGIN_DECLS
extern struct irqaction chained_action;

// Chip primitives (descriptor lock held).
int irq_startup(struct irq_desc *desc, bool resend, bool force);
int irq_activate(struct irq_desc *desc);
int irq_activate_and_startup(struct irq_desc *desc, bool resend);
void irq_shutdown(struct irq_desc *desc);
void irq_shutdown_and_deactivate(struct irq_desc *desc);
void irq_enable(struct irq_desc *desc);
void irq_disable(struct irq_desc *desc);
void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
void mask_irq(struct irq_desc *desc);
void unmask_irq(struct irq_desc *desc);
void unmask_threaded_irq(struct irq_desc *desc);
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);

// Line control.
void __disable_irq(struct irq_desc *desc);
void __enable_irq(struct irq_desc *desc);
// Waits until no primary handler runs and, with sync_chip, until the
// chip reports no interrupt of the line in flight. Takes the lock itself.
void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip);
int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force);
void irq_set_thread_affinity(struct irq_desc *desc);

// Running the actions.
irqreturn_t handle_irq_event(struct irq_desc *desc);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc);
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);
void print_irq_desc(unsigned int irq, struct irq_desc *desc);

// Contents of the /sys/kernel/irq/<n> files; bytes written to buf.
ssize_t irq_per_cpu_count_show(struct irq_desc *desc, char *buf);
ssize_t irq_chip_name_show(struct irq_desc *desc, char *buf);
ssize_t irq_hwirq_show(struct irq_desc *desc, char *buf);
ssize_t irq_type_show(struct irq_desc *desc, char *buf);
ssize_t irq_wakeup_show(struct irq_desc *desc, char *buf);
ssize_t irq_name_show(struct irq_desc *desc, char *buf);
ssize_t irq_actions_show(struct irq_desc *desc, char *buf);

// Services of the later parts of the interrupt core; see stages.cpp.
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
bool irq_wait_for_poll(struct irq_desc *desc);
bool irq_pm_check_wakeup(struct irq_desc *desc);
int check_irq_resend(struct irq_desc *desc, bool inject);
int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve);
void irq_domain_deactivate_irq(struct irq_data *irq_data);
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_setup_affinity(struct irq_desc *desc);
void add_interrupt_randomness(int irq);
__END_DECLS

// Services of other parts of the interrupt code and the platform.
__BEGIN_DECLS

// Power management: records irq as the source of a system wake-up.
void pm_system_irq_wakeup(unsigned int irq_number);

// Proc directory of the interrupt (proc files of the interrupt core).
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc);

// Suspend accounting of actions (interrupts across suspend).
void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action);

// Vector code: finishes a half-done move of the line (platform).
void irq_force_complete_move(struct irq_desc *desc);

// /proc/irq/<n>/<name> (interrupt proc files).
void register_irq_proc(unsigned int irq, struct irq_desc *desc);
void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action);
void register_handler_proc(unsigned int irq, struct irqaction *action);
void unregister_handler_proc(unsigned int irq, struct irqaction *action);
__END_DECLS
