// The host C library's formatter and a user-copy stand-in, for comparison
// with the kernel's; built without the kernel-name renames.
#pragma once

#include <cstdarg>
#include <cstddef>

int host_snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int host_isxdigit(int c);
int host_isalnum(int c);
