#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void reserve_ibft_region(void);
__END_DECLS
