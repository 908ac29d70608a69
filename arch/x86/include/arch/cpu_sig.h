// Small processor-level helpers: signature decoding, bit counts, digits.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);
unsigned int __sw_hweight32(unsigned int w);
unsigned long __sw_hweight64(u64 w);
int num_digits(int val);
__END_DECLS
