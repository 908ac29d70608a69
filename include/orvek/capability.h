// Capabilities of the running task.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define CAP_SYS_ADMIN 21

__BEGIN_DECLS
// Whether the running task holds the capability.
bool capable(int cap);
__END_DECLS
