// The kernel symbol table: address to name, name to address, and the
// printing helpers behind "%pS", "%ps" and "%pB".
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define KSYM_NAME_LEN 512
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s %s]") + KSYM_NAME_LEN + 2 * (64 * 3 / 10) + 56 + 1)

struct cred;
struct module;

__BEGIN_DECLS
unsigned long kallsyms_lookup_name(const char *name);
// The name of the symbol containing addr, written into namebuf (at least
// KSYM_NAME_LEN bytes); null when no symbol source knows addr. modname is
// set to the owning module's name, or null for the kernel itself.
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset, char **modname,
			    char *namebuf);
const char *kallsyms_lookup_buildid(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				    char **modname, const unsigned char **modbuildid, char *namebuf);
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
int lookup_symbol_name(unsigned long addr, char *symname);
int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			char *name);
int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod, unsigned long addr),
			    void *data);
int kallsyms_on_each_match_symbol(int (*fn)(void *data, unsigned long addr), const char *name, void *data);
// "name+0xoff/0xsize [module]" into buffer (KSYM_SYMBOL_LEN bytes); the
// backtrace forms attribute a return address to the calling function.
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
int sprint_backtrace(char *buffer, unsigned long address);
int sprint_backtrace_build_id(char *buffer, unsigned long address);
// Whether a reader with these credentials may see symbol addresses.
bool kallsyms_show_value(const struct cred *cred);
int arch_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name);
__END_DECLS
