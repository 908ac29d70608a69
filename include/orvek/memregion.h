// Memory-region numbers: small integers naming memory regions (persistent
// memory, CXL regions), handed out lowest first.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>

__BEGIN_DECLS
// The smallest free number (0 to INT_MAX), or a negative error.
int memregion_alloc(gfp_t gfp);
void memregion_free(int id);
__END_DECLS
