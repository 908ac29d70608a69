// Warnings and fatal bug checks. A warning reports a survivable misuse and
// lets the caller carry on; a bug check stops the system.
//
// In the kernel every site is a trap instruction with an entry in the bug
// table (file, line, flags); the invalid-opcode handler finds the entry
// and prints the report (report_bug). Host-test builds have no trap
// handler: there the sites call the same report functions directly.
#pragma once

#include <orvek/compiler.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/types.h>

#define BUGFLAG_WARNING (1 << 0)
#define BUGFLAG_ONCE (1 << 1)
#define BUGFLAG_DONE (1 << 2)
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)
#define BUG_GET_TAINT(bug) ((bug)->flags >> 8)

// One assertion site; addresses are displacements from their fields.
struct bug_entry {
	int bug_addr_disp;
	int file_disp;
	unsigned short line;
	unsigned short flags; // bits 0-7 BUGFLAG_*, 8-15 the taint a warning sets
};
static_assert(sizeof(struct bug_entry) == 12);

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

struct pt_regs;

__BEGIN_DECLS
extern struct bug_entry __start___bug_table[], __stop___bug_table[];
enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs);
struct bug_entry *find_bug(unsigned long bugaddr);
void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line);
void generic_bug_clear_once(void);
int is_valid_bugaddr(unsigned long addr);
__END_DECLS

#ifndef ORVEK_HOST_TEST
#include <arch/bug.h>

#define __WARN_FLAGS(flags) _BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | (flags))
#define BUG()                                  \
	do {                                   \
		_BUG_FLAGS(ASM_UD2, 0);        \
		__builtin_unreachable();       \
	} while (0)
#else
static inline __cold void __warn_host(const char *file, int line, unsigned flags)
{
	if (!(flags & BUGFLAG_NO_CUT_HERE))
		printk(KERN_WARNING "------------[ cut here ]------------\n");
	__warn(file, line, __builtin_return_address(0), flags >> 8, nullptr, nullptr);
}
// A one-shot site keeps its "done" state in a per-site flag, as the bug
// table entry does in the kernel.
#define __WARN_FLAGS(flags)                                                      \
	do {                                                                     \
		static bool __warn_done;                                         \
		if (!((flags) & BUGFLAG_ONCE) || !__warn_done) {                 \
			__warn_done = true;                                      \
			__warn_host(__FILE__, __LINE__, (flags));                \
		}                                                                \
	} while (0)
#define BUG() panic("kernel BUG at %s:%u!", __FILE__, (unsigned)__LINE__)
#endif

#define __WARN() __WARN_FLAGS(BUGFLAG_TAINT(TAINT_WARN))
#define __WARN_printf(taint, fmt, ...)                                           \
	do {                                                                     \
		__warn_printk(fmt, ##__VA_ARGS__);                               \
		__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(taint));        \
	} while (0)

// Each macro evaluates to the truth value of its condition, so it can be
// used as `if (WARN_ON(x)) return -EINVAL;`.
#define WARN_ON(condition)                                        \
	({                                                        \
		bool __ret_warn_on = !!(condition);               \
		if (unlikely(__ret_warn_on))                      \
			__WARN();                                 \
		unlikely(__ret_warn_on);                          \
	})

#define WARN(condition, fmt, ...)                                         \
	({                                                                \
		bool __ret_warn_on = !!(condition);                       \
		if (unlikely(__ret_warn_on))                              \
			__WARN_printf(TAINT_WARN, fmt, ##__VA_ARGS__);    \
		unlikely(__ret_warn_on);                                  \
	})

#define WARN_TAINT(condition, taint, fmt, ...)                            \
	({                                                                \
		bool __ret_warn_on = !!(condition);                       \
		if (unlikely(__ret_warn_on))                              \
			__WARN_printf(taint, fmt, ##__VA_ARGS__);         \
		unlikely(__ret_warn_on);                                  \
	})

// One-shot sites: the bug table's done flag marks a fired WARN_ON_ONCE;
// a formatted one-shot warning keeps its flag in the ".data.once" area so
// that both can be re-armed together.
#define WARN_ON_ONCE(condition)                                                           \
	({                                                                                \
		bool __ret_warn_on = !!(condition);                                       \
		if (unlikely(__ret_warn_on))                                              \
			__WARN_FLAGS(BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN));           \
		unlikely(__ret_warn_on);                                                  \
	})

#define WARN_ONCE(condition, fmt, ...)                                            \
	({                                                                        \
		static bool __section(".data.once") __warned;                     \
		bool __ret_warn_once = !!(condition);                             \
		if (unlikely(__ret_warn_once && !__warned)) {                     \
			__warned = true;                                          \
			WARN(1, fmt, ##__VA_ARGS__);                              \
		}                                                                 \
		unlikely(__ret_warn_once);                                        \
	})

#define BUG_ON(condition)                                         \
	do {                                                      \
		if (unlikely(condition))                          \
			BUG();                                    \
	} while (0)
