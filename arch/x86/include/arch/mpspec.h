#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void default_find_smp_config(void);
void default_get_smp_config(unsigned int early);
void e820__memblock_alloc_reserved_mpc_new(void);
__END_DECLS
