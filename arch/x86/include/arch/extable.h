// x86 exception-table entries: how a faulting instruction is resumed.
#pragma once

#include <arch/ptrace.h>
#include <orvek/compiler.h>

// Handler types, in the low byte of an entry's data field.
#define EX_TYPE_NONE 0
#define EX_TYPE_DEFAULT 1      // resume at the fixup
#define EX_TYPE_FAULT 2	       // resume at the fixup with the vector in ax
#define EX_TYPE_RDMSR_SAFE 3   // resume with cx = -EIO and ax = dx = 0
#define EX_TYPE_WRMSR_SAFE 4   // resume with cx = -EIO

// An entry for the instruction at label `from`, resuming at `to`, for use
// inside inline assembly.
#define _ASM_EXTABLE_TYPE(from, to, type)                     \
	" .pushsection __ex_table, \"a\"\n"                   \
	" .balign 4\n"                                        \
	" .long (" #from ") - .\n"                            \
	" .long (" #to ") - .\n"                              \
	" .long " __stringify(type) "\n"                      \
	" .popsection\n"
#define _ASM_EXTABLE(from, to) _ASM_EXTABLE_TYPE(from, to, EX_TYPE_DEFAULT)

__BEGIN_DECLS
// Applies the exception-table entry for regs->ip, if there is one: the
// frame then resumes at the fixup. Returns non-zero when it did.
int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr);
__END_DECLS
