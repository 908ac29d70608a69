#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void numa_policy_init(void);
void numa_default_policy(void);
__END_DECLS
