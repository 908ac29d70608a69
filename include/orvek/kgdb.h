#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void dbg_late_init(void);
void kgdb_free_init_mem(void);
__END_DECLS
