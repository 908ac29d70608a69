// Protection keys of user mappings: the per-address-space allocation
// map (under mmap_lock held for writing) and the execute-only key.
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/sched.h>

#include <arch/pgtable_64.h>
#include <arch/ptrace.h>

// The key that makes an area execute-only, or -1 when there is none.
// Such a key must deny reads in every thread's PKRU; keys are handed out
// only once CR4.PKE is turned on and pkey_alloc exists, so there is none.
extern "C" int execute_only_pkey(struct mm_struct *mm)
{
	(void)mm;
	return -1;
}

#define PKEY_DISABLE_ACCESS 0x1
#define PKEY_DISABLE_WRITE 0x2

// Keys exist only while the processor's protection keys are turned on
// (CR4.PKE); until then there is just the default key 0.
static int arch_max_pkey(void)
{
	return arch_pkeys_enabled ? 16 : 1;
}

// Sets the current thread's rights for pkey: -EINVAL without processor
// support, which is all this system has until CR4.PKE and the per-thread
// PKRU are switched on.
static int arch_set_user_pkey_access(int pkey, unsigned long init_val)
{
	(void)pkey, (void)init_val;
	return -EINVAL;
}

static long sys_pkey_alloc(unsigned long flags, unsigned long init_val)
{
	struct mm_struct *mm = current->mm;
	u16 all = (u16)((1U << arch_max_pkey()) - 1);
	int pkey, ret;

	if (flags || (init_val & ~(unsigned long)(PKEY_DISABLE_ACCESS | PKEY_DISABLE_WRITE)))
		return -EINVAL;
	mmap_write_lock(mm);
	if ((mm->context.pkey_allocation_map & all) == all) {
		mmap_write_unlock(mm);
		return -ENOSPC;
	}
	pkey = __builtin_ctz((unsigned int)(u16)~mm->context.pkey_allocation_map);
	mm->context.pkey_allocation_map |= (u16)(1U << pkey);
	ret = arch_set_user_pkey_access(pkey, init_val);
	if (ret) {
		mm->context.pkey_allocation_map &= (u16)~(1U << pkey);
		mmap_write_unlock(mm);
		return ret;
	}
	mmap_write_unlock(mm);
	return pkey;
}

static long sys_pkey_free(int pkey)
{
	struct mm_struct *mm = current->mm;
	long ret = -EINVAL;

	mmap_write_lock(mm);
	if (pkey >= 0 && pkey < arch_max_pkey() && pkey != mm->context.execute_only_pkey &&
	    (mm->context.pkey_allocation_map & (1U << pkey))) {
		mm->context.pkey_allocation_map &= (u16)~(1U << pkey);
		ret = 0;
	}
	mmap_write_unlock(mm);
	return ret;
}

extern "C" long __x64_sys_pkey_alloc(const struct pt_regs *regs)
{
	return sys_pkey_alloc(regs->di, regs->si);
}
extern "C" long __ia32_sys_pkey_alloc(const struct pt_regs *regs)
{
	return sys_pkey_alloc((u32)regs->bx, (u32)regs->cx);
}
extern "C" long __x64_sys_pkey_free(const struct pt_regs *regs)
{
	return sys_pkey_free((int)regs->di);
}
extern "C" long __ia32_sys_pkey_free(const struct pt_regs *regs)
{
	return sys_pkey_free((int)regs->bx);
}
