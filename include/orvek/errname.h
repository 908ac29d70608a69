// Symbolic names of error numbers, as "%pe" prints them.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// "-ENOMEM" for -12, "ENOMEM" for 12; NULL for a number without a name.
const char *errname(int err);
__END_DECLS
