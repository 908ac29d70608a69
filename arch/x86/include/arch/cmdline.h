// Early command-line lookups, usable before the option parser runs.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
int cmdline_find_option_bool(const char *cmdline_ptr, const char *option);
int cmdline_find_option(const char *cmdline_ptr, const char *option, char *buffer, int bufsize);
__END_DECLS
