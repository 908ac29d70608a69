// Entry points that program loading calls whose services are not built
// yet; each gives its service's "nothing there" answer until it lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/binfmts.h>
#include <orvek/mm_types.h>

extern "C" {
// Core dumps: with no core_pattern there is nothing to find unsafe yet.
void validate_coredump_safety(void)
{
}
// Security modules: no module judges an exec yet.
int security_bprm_creds_for_exec(struct orvek_binprm *bprm)
{
	return 0;
}
// Security modules: no module changes an exec's credentials yet.
int security_bprm_creds_from_file(struct orvek_binprm *bprm, struct file *file)
{
	return 0;
}
// Security modules: no module refuses a program yet.
int security_bprm_check(struct orvek_binprm *bprm)
{
	return 0;
}
// Security modules: no module keeps state across the credential change.
void security_bprm_committing_creds(struct orvek_binprm *bprm)
{
}
// Security modules: no module keeps state across the credential change.
void security_bprm_committed_creds(struct orvek_binprm *bprm)
{
}
// x86 layout randomisation: the stack pointer is not moved at random yet.
unsigned long arch_align_stack(unsigned long sp)
{
	return sp & ~0xfUL;
}
// x86 layout randomisation: the stack top is not moved at random yet.
unsigned long randomize_stack_top(unsigned long stack_top)
{
	return stack_top;
}
// x86 layout randomisation: the break is not moved at random yet.
unsigned long arch_randomize_brk(struct mm_struct *mm)
{
	return mm->brk;
}
// x86 layout randomisation: position-independent programs are not moved
// at random yet.
unsigned long arch_mmap_rnd(void)
{
	return 0;
}
// x86 vDSO: no vDSO image exists yet, so nothing is mapped.
int arch_setup_additional_pages(struct orvek_binprm *bprm, int uses_interp)
{
	return 0;
}
}
