// The per-CPU record that tells RCU whether it watches a CPU.
//
// state: bits 0-1 the context (enum ctx_state); bit 2 set while RCU
// watches the CPU, clear in an extended quiescent state (EQS); the bits
// above count transitions. Every EQS entry or exit adds 4 to state AND
// CT_SEQ_MASK, so two remote snapshots that differ prove the CPU passed
// through an EQS. Only the owning CPU writes the record, with interrupts
// off (or from an NMI); remote CPUs only read state.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/percpu.h>
#include <orvek/types.h>

enum ctx_state {
	CONTEXT_DISABLED = -1,
	CONTEXT_KERNEL = 0,
	CONTEXT_IDLE = 1,
	CONTEXT_USER = 2,
	CONTEXT_GUEST = 3,
	CONTEXT_MAX = 4,
};

#define CT_RCU_WATCHING CONTEXT_MAX
#define CT_STATE_MASK (CONTEXT_MAX - 1)
#define CT_SEQ_MASK (~CT_STATE_MASK)

// dynticks_nmi_nesting while the CPU is non-idle at process level.
#define DYNTICK_IRQ_NONIDLE ((__LONG_MAX__ / 2) + 1)
#define NONIDLE_NMI_NESTING DYNTICK_IRQ_NONIDLE

struct context_tracking {
	atomic_t state;
	long dynticks_nesting;	    // process-level nesting; 0 in an idle EQS
	long dynticks_nmi_nesting;  // interrupt and NMI nesting, see context_tracking.cpp
};

__BEGIN_DECLS
DECLARE_PER_CPU(struct context_tracking, context_tracking);
__END_DECLS

static __always_inline int ct_state_cpu(int cpu)
{
	return atomic_read(&per_cpu(context_tracking, cpu).state);
}

static __always_inline int ct_dynticks(void)
{
	return atomic_read(&raw_cpu_ptr(&context_tracking)->state) & CT_SEQ_MASK;
}

static __always_inline int ct_dynticks_cpu(int cpu)
{
	return ct_state_cpu(cpu) & CT_SEQ_MASK;
}

// Remote snapshot: the counter after a full barrier.
static __always_inline int ct_dynticks_cpu_acquire(int cpu)
{
	smp_mb();
	return ct_dynticks_cpu(cpu);
}

static __always_inline long ct_dynticks_nesting(void)
{
	return raw_cpu_ptr(&context_tracking)->dynticks_nesting;
}

static __always_inline long ct_dynticks_nesting_cpu(int cpu)
{
	return per_cpu(context_tracking, cpu).dynticks_nesting;
}

static __always_inline long ct_dynticks_nmi_nesting(void)
{
	return raw_cpu_ptr(&context_tracking)->dynticks_nmi_nesting;
}

static __always_inline long ct_dynticks_nmi_nesting_cpu(int cpu)
{
	return per_cpu(context_tracking, cpu).dynticks_nmi_nesting;
}
