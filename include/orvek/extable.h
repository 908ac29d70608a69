// Exception tables: every instruction that may fault (user-memory access,
// safe MSR access) has an entry naming where execution resumes. Addresses
// are 32-bit displacements from the field that holds them, so tables need
// no relocation.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct exception_table_entry {
	int insn;  // faulting instruction minus &insn
	int fixup; // resume address minus &fixup
	int data;  // handler type and arguments, read by the fault handler
};
static_assert(sizeof(struct exception_table_entry) == 12);

static inline unsigned long ex_insn_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->insn + x->insn;
}

static inline unsigned long ex_fixup_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}

__BEGIN_DECLS
extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];
// Sorts [start, finish) by instruction address, keeping every entry's
// absolute targets.
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
// The entry for the instruction at value in a sorted table, or null.
const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
						   unsigned long value);
void sort_main_extable(void);
const struct exception_table_entry *search_exception_tables(unsigned long addr);
const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
const struct exception_table_entry *search_module_extables(unsigned long addr);
// Text of the image (and its vsyscall page), with init text until it is
// freed; kernel_text_address adds every other source of kernel code.
int core_kernel_text(unsigned long addr);
int kernel_text_address(unsigned long addr);
// Also init text after it was freed.
int __kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);
__END_DECLS
