// Greatest common divisor.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// gcd(a, 0) and gcd(0, a) are a; gcd(0, 0) is 0.
unsigned long gcd(unsigned long a, unsigned long b) __attribute__((const));
__END_DECLS
