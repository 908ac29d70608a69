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

#define smp_processor_id() raw_smp_processor_id()
#define get_cpu() ({ preempt_disable(); smp_processor_id(); })
#define put_cpu() preempt_enable()


__BEGIN_DECLS
void setup_nr_cpu_ids(void);
void call_function_init(void);
void smp_init(void);
__END_DECLS
