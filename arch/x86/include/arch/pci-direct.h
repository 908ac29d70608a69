#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void early_quirks(void);
__END_DECLS
