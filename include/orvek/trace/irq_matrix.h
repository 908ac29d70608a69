// The "irq_matrix" trace events, fired after the counters changed.
// Temporary: the hooks record nothing until the tracing core provides
// event buffers; their call sites are final.
#pragma once

struct irq_matrix;
struct cpumap;

#define IRQ_MATRIX_GLOBAL_EVENT(name)                            \
	static inline void trace_##name(struct irq_matrix *m)    \
	{                                                        \
		(void)m;                                         \
	}
#define IRQ_MATRIX_CPU_EVENT(name)                                                                      \
	static inline void trace_##name(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cm) \
	{                                                                                               \
		(void)bit;                                                                              \
		(void)cpu;                                                                              \
		(void)m;                                                                                \
		(void)cm;                                                                               \
	}

IRQ_MATRIX_GLOBAL_EVENT(irq_matrix_online)
IRQ_MATRIX_GLOBAL_EVENT(irq_matrix_offline)
IRQ_MATRIX_GLOBAL_EVENT(irq_matrix_reserve)
IRQ_MATRIX_GLOBAL_EVENT(irq_matrix_remove_reserved)
IRQ_MATRIX_CPU_EVENT(irq_matrix_alloc_reserved)
IRQ_MATRIX_CPU_EVENT(irq_matrix_reserve_managed)
IRQ_MATRIX_CPU_EVENT(irq_matrix_remove_managed)
IRQ_MATRIX_CPU_EVENT(irq_matrix_alloc_managed)
IRQ_MATRIX_CPU_EVENT(irq_matrix_assign)
IRQ_MATRIX_CPU_EVENT(irq_matrix_alloc)
IRQ_MATRIX_CPU_EVENT(irq_matrix_free)

static inline void trace_irq_matrix_assign_system(int bit, struct irq_matrix *m)
{
	(void)bit;
	(void)m;
}
