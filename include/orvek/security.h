#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int early_security_init(void);
int security_init(void);
int security_locked_down(int what);
__END_DECLS
