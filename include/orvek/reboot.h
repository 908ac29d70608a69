// Restarting and stopping the machine.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Restarts at once, without shutting anything down; any context.
void emergency_restart(void);
__END_DECLS
