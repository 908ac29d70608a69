#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void smp_prepare_boot_cpu(void);
void smp_prepare_cpus(unsigned int max_cpus);
void prefill_possible_map(void);
__END_DECLS

// Nothing to do on this architecture: the boot processor's number is 0.
static inline void smp_setup_processor_id(void)
{
}

__BEGIN_DECLS
// The reschedule and function-call interrupts to another CPU.
void smp_send_reschedule(int cpu);
void arch_send_call_function_single_ipi(int cpu);
__END_DECLS
