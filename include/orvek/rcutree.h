// RCU services called from the softirq core.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// A quiescent state reported by the softirq thread between passes.
void rcu_softirq_qs(void);
__END_DECLS
