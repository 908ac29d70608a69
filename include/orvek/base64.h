// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Encodes srclen bytes into 4 * ceil(srclen / 3) characters at dst (no
// terminating NUL) and returns that count; 0 for srclen <= 0.
int base64_encode(const u8 *src, int srclen, char *dst);
// Decodes srclen characters into dst (at most 3 * srclen / 4 bytes) and
// returns the count, or -1 for a character outside the alphabet or
// non-zero bits left over. Padding is accepted but not required.
int base64_decode(const char *src, int srclen, u8 *dst);
__END_DECLS
