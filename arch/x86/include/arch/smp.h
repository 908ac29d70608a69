#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void smp_prepare_boot_cpu(void);
void smp_prepare_cpus(unsigned int max_cpus);
void prefill_possible_map(void);
__END_DECLS
