#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int cgroup_init_early(void);
int cgroup_init(void);
__END_DECLS
