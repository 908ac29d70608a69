// Processor numbers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/preempt.h>

__BEGIN_DECLS
// The number of the running processor; stable only while preemption is
// disabled.
unsigned int raw_smp_processor_id(void);
extern unsigned int nr_cpu_ids;
__END_DECLS

typedef void (*smp_call_func_t)(void *info);

__BEGIN_DECLS
// Runs func(info) on cpu with interrupts off there; with wait, returns
// once it has run. 0, or -ENXIO when cpu is offline.
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
__END_DECLS

#define smp_processor_id() raw_smp_processor_id()
#define get_cpu() ({ preempt_disable(); smp_processor_id(); })
#define put_cpu() preempt_enable()
