#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void flush_module_init_free_work(void);
// Prints the loaded modules for an oops report.
void print_modules(void);
__END_DECLS
