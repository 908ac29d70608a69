// The global load average.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Folded from the do-timer tick once per load-average period.
void calc_global_load(void);
__END_DECLS
