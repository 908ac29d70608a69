#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void check_x2apic(void);
void init_apic_mappings(void);
void vsmp_init(void);
__END_DECLS
