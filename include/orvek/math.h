// Integer square root and power.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// floor(sqrt(x)).
unsigned long int_sqrt(unsigned long x);
// base to the power exp, modulo 2^64; int_pow(b, 0) is 1.
u64 int_pow(u64 base, unsigned int exp);
__END_DECLS

#define DIV_ROUND_UP_ULL(ll, d) (((unsigned long long)(ll) + (d)-1) / (d))
