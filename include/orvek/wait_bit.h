// Waiting for a variable to change, keyed by its address.
#pragma once

#include <arch/processor.h>
#include <orvek/compiler.h>

__BEGIN_DECLS
// Wakes the waiters of var.
void wake_up_var(void *var);
__END_DECLS

// Sleeps uninterruptibly until condition holds, woken by wake_up_var(var).
// Temporary: without the scheduler there is no one else to run, so the
// waiter polls; the scheduler's wait-variable queues replace this.
#define wait_var_event(var, condition)        \
	do {                                  \
		(void)(var);                  \
		while (!(condition))          \
			cpu_relax();          \
	} while (0)
