// CPU isolation: which CPUs do housekeeping work of each kind.
#pragma once

#include <orvek/compiler.h>

struct cpumask;

#define HK_TYPE_DOMAIN 5  // scheduling domains, unbound workqueues
#define HK_TYPE_WQ 6	  // unbound workqueues

__BEGIN_DECLS
// The CPUs allowed to do housekeeping of kind type; all possible CPUs
// when the kind is not restricted.
const struct cpumask *housekeeping_cpumask(int type);
__END_DECLS
