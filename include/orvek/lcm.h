// Least common multiple.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// 0 when either argument is 0. The product wraps when it does not fit.
unsigned long lcm(unsigned long a, unsigned long b) __attribute__((const));
// As lcm, but a zero argument yields the other one.
unsigned long lcm_not_zero(unsigned long a, unsigned long b) __attribute__((const));
__END_DECLS
