// The list of functions at which a failure may be injected: each marked
// function, with the kind of value it may be made to return, for the
// kernel and every loaded module. The verifier and the probe code ask it
// before letting a probe override a function's return value.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <orvek/extable.h>

// The kinds of value a function may be made to return (fixed values).
enum {
	EI_ETYPE_NONE = 0,	 // not injectable
	EI_ETYPE_NULL = 1,	 // a null pointer
	EI_ETYPE_ERRNO = 2,	 // a negative error number
	EI_ETYPE_ERRNO_NULL = 3, // either of the two
	EI_ETYPE_TRUE = 4,	 // true
};

// One marked function, compiled into the section
// "error_injection_whitelist" of the image or of a module.
struct error_injection_entry {
	unsigned long addr;
	int etype;
} __aligned(8);
static_assert(sizeof(struct error_injection_entry) == 16, "entries are packed back to back in their section");

// Marks fname (defined in this file) as injectable with the given kind:
// ALLOW_ERROR_INJECTION(my_func, ERRNO).
#define ALLOW_ERROR_INJECTION(fname, _etype)                                                         \
	static struct error_injection_entry __used __aligned(8) __section("error_injection_whitelist") \
		_eil_addr_##fname = {                                                                \
			.addr = (unsigned long)(fname),                                              \
			.etype = EI_ETYPE_##_etype,                                                  \
		}

__BEGIN_DECLS

extern struct error_injection_entry __start_error_injection_whitelist[], __stop_error_injection_whitelist[];

// Both look the list up under its mutex and may sleep.
bool within_error_injection_list(unsigned long addr);
int get_injectable_error_type(unsigned long addr);

// Adds an entry per element of [start, end), owned by priv (a module, or
// null for the kernel). Entries that are not kernel text or have no symbol
// size are reported and skipped; an allocation failure ends the walk.
void populate_error_injection_list(struct error_injection_entry *start, struct error_injection_entry *end,
				   void *priv);
// Removes every entry owned by priv: the module notifier's half for a
// module going away.
void module_unload_ei_list(void *priv);
// The name a type is shown with, "(unknown)" for anything not injectable.
const char *error_type_string(int etype);

// Late initcall: lists the kernel's own entries.
int init_error_injection(void);

// The symbol table's answers (modules and symbols): the size of the symbol
// containing addr and the offset into it, 0 when none is known; and
// whether addr lies in kernel or module code.
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);

__END_DECLS
