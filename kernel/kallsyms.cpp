// Entry points of the kernel symbol table service.
#include <orvek/kallsyms.h>
#include <orvek/sprintf.h>

// Until the kernel symbol table service is built no address has a name,
// and an address prints as its hexadecimal value, as "%ps" does.
extern "C" int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
