#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void reserve_real_mode(void);
__END_DECLS
