// The generic interrupt core: start-up hooks and the per-CPU vector
// matrix used by the platform's vector domain.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct cpumask;
struct irq_matrix;

__BEGIN_DECLS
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
