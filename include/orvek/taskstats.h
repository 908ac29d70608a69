#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void taskstats_init_early(void);
__END_DECLS
