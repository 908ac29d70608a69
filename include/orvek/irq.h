#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int early_irq_init(void);
void init_irq_proc(void);
void init_IRQ(void);
__END_DECLS
