#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void io_apic_init_mappings(void);
__END_DECLS
