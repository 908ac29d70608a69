// Stopping the system on a fatal error.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Prints the reason and stops the system; never returns.
__printf(1, 2) __noreturn __cold void panic(const char *fmt, ...);
__END_DECLS
