#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void ftrace_init(void);
void ftrace_free_init_mem(void);
void early_trace_init(void);
void trace_init(void);
__END_DECLS
