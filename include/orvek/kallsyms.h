#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int sprint_symbol_no_offset(char *buffer, unsigned long address);
__END_DECLS

#define KSYM_NAME_LEN 512
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s %s]") + KSYM_NAME_LEN + 2 * (64 * 3 / 10) + 56 + 1)
