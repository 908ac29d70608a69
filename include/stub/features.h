/* Stand-in for the C library's features.h: libstdc++'s header-only parts
 * include it for feature macros, and the kernel has no C library. */
#pragma once
#define __GLIBC_PREREQ(maj, min) 0
