#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void init_hypervisor_platform(void);
__END_DECLS
