#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int parse_crashkernel(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size, unsigned long long *crash_base);
int parse_crashkernel_high(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size, unsigned long long *crash_base);
int parse_crashkernel_low(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size, unsigned long long *crash_base);
__END_DECLS

#include <orvek/ioport.h>

__BEGIN_DECLS
// The crash kernel's reservation, and its low part when the main one
// lies above 4 GiB.
extern struct resource crashk_res;
extern struct resource crashk_low_res;
__END_DECLS
