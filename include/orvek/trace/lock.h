// Lock-contention events, emitted by the slow paths of every lock type.
#pragma once

#include <orvek/compiler.h>

// Flag bits of contention_begin, printed by name ("SPIN", "READ", ...).
#define LCB_F_SPIN (1U << 0)
#define LCB_F_READ (1U << 1)
#define LCB_F_WRITE (1U << 2)
#define LCB_F_RT (1U << 3)
#define LCB_F_PERCPU (1U << 4)
#define LCB_F_MUTEX (1U << 5)

// The tracing core fills these call sites; until it exists they are empty.
static __always_inline void trace_contention_begin(void *lock_addr, unsigned int flags)
{
	(void)lock_addr;
	(void)flags;
}
static __always_inline void trace_contention_end(void *lock_addr, int ret)
{
	(void)lock_addr;
	(void)ret;
}
