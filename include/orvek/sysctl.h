#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void do_sysctl_args(void);
bool sysctl_is_alias(char *param);
__END_DECLS
