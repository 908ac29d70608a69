// Host stand-in for the kernel symbol table: a host test has no kernel
// image, so no address has a symbol and "%pS" and friends print the
// hexadecimal value, as the kernel does for addresses outside its table.
#include <cstdio>

#include <orvek/kallsyms.h>

extern "C" {
__attribute__((weak)) int sprint_symbol(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

__attribute__((weak)) int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

__attribute__((weak)) int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
}
