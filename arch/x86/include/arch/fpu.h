// The FPU register state of tasks and kernel FPU sections.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
void switch_fpu_return(void);
void fpu__init_cpu(void);
void fpu__init_system(void);
__END_DECLS
