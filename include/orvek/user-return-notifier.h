#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
void fire_user_return_notifiers(void);
__END_DECLS
