#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void dbg_late_init(void);
void kgdb_free_init_mem(void);
// Offers the debugger the machine on a panic, before other CPUs stop.
void kgdb_panic(const char *msg);
__END_DECLS
