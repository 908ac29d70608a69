// Printing into a new allocation of exactly the right size: device,
// driver, thread and cache names are made this way.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

__BEGIN_DECLS
// The formatted text in a new allocation (free with kfree); NULL when the
// allocation fails.
__printf(2, 0) char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap);
__printf(2, 3) char *kasprintf(gfp_t gfp, const char *fmt, ...);
// As kvasprintf, but a format without '%', or exactly "%s", yields
// kstrdup_const of the text (read-only data is returned as it is). Free
// with kfree_const.
__printf(2, 0) const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap);
__END_DECLS
