// Entry points of the module loader service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <orvek/module.h>

// Empty until the module loader service is built.
extern "C" void flush_module_init_free_work(void)
{
}

// No module is ever loaded until the module loader service is built, so no
// module symbol source knows any address or name.
extern "C" const char *module_address_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
					     char **modname, const unsigned char **modbuildid, char *namebuf)
{
	return nullptr;
}

extern "C" int lookup_module_symbol_name(unsigned long addr, char *symname)
{
	return -ERANGE;
}

extern "C" int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
					  char *modname, char *name)
{
	return -ERANGE;
}

extern "C" unsigned long module_kallsyms_lookup_name(const char *name)
{
	return 0;
}
