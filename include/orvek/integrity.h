#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void integrity_load_keys(void);
__END_DECLS
