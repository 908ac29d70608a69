// CPU idle drivers, as the rest of the system calls them.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Parks a dead CPU in the idle driver's deepest state; an error when no
// driver can.
int cpuidle_play_dead(void);
__END_DECLS
