// Reading values out of a small, well-formed text under a scanf-like
// format: no floating point, no ranges in scan sets, and the scan stops at
// the first thing it does not understand.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// The number of conversions that stored a value ('%n' and skipped
// conversions do not count). Values stored stay stored when the scan
// stops early; numbers wrap silently.
__scanf(2, 0) int vsscanf(const char *buf, const char *fmt, va_list args);
__scanf(2, 3) int sscanf(const char *buf, const char *fmt, ...);
__END_DECLS
