// Shrinkers: caches that give memory back under pressure or on request.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Frees every reclaimable slab object the registered shrinkers can find.
void drop_slab(void);
__END_DECLS
