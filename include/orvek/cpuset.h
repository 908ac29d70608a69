#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int cpuset_init(void);
void cpuset_init_smp(void);
__END_DECLS
