// Shell-style pattern matching: '?', '*', '[...]' classes with ranges and
// '!', and backslash escapes. No allocation, any context.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
bool glob_match(const char *pat, const char *str);
// As glob_match over the first len bytes of str (or up to its NUL).
bool glob_match_len(const char *pat, const char *str, size_t len);
__END_DECLS
