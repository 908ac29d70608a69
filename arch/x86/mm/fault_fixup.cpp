// Resuming a faulting kernel instruction through its exception-table entry.
#include <arch/extable.h>
#include <orvek/errno.h>
#include <orvek/extable.h>

extern "C" int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr)
{
	(void)error_code;
	(void)fault_addr;
	const struct exception_table_entry *e = search_exception_tables(regs->ip);
	if (!e)
		return 0;

	switch (e->data & 0xff) {
	case EX_TYPE_DEFAULT:
		break;
	case EX_TYPE_FAULT:
		regs->ax = trapnr;
		break;
	case EX_TYPE_RDMSR_SAFE:
		regs->ax = 0;
		regs->dx = 0;
		regs->cx = (unsigned long)-EIO;
		break;
	case EX_TYPE_WRMSR_SAFE:
		regs->cx = (unsigned long)-EIO;
		break;
	default:
		return 0;
	}
	regs->ip = ex_fixup_addr(e);
	return 1;
}
