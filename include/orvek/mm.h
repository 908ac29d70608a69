#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Prints prefix and the mapping that holds user address ip.
void print_vma_addr(const char *prefix, unsigned long ip);
__END_DECLS
