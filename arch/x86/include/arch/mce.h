#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void mcheck_init(void);
void therm_lvt_init(void);
__END_DECLS
