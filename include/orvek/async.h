#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void async_synchronize_full(void);
__END_DECLS
