#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


struct module;

__BEGIN_DECLS
// References that keep a module loaded while its code or data is in use
// (NULL, the built-in kernel, needs none), and on-demand loading.
bool try_module_get(struct module *mod);
void __module_get(struct module *mod);
void module_put(struct module *mod);
int request_module(const char *fmt, ...) __printf(1, 2);
void flush_module_init_free_work(void);
// Prints the loaded modules for an oops report.
void print_modules(void);
// Symbol lookups over the loaded modules' own tables (the kernel symbol
// table's fallback for addresses and names outside the image).
const char *module_address_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				  char **modname, const unsigned char **modbuildid, char *namebuf);
int lookup_module_symbol_name(unsigned long addr, char *symname);
int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			       char *name);
unsigned long module_kallsyms_lookup_name(const char *name);
__END_DECLS
