// Packed binary-coded decimal conversion of one byte.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
unsigned _bcd2bin(unsigned char val);
// val 0 to 99; larger values give a byte that is not valid BCD.
unsigned char _bin2bcd(unsigned val);
__END_DECLS
