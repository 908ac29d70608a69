// The 64-bit mmap entry and the x86 placement of new mappings.
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/random.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/uaccess.h>

#include <arch/ptrace.h>
#include <arch/thread_info.h>

static bool in_32bit_call(void)
{
	return current->thread_info.status & TS_IN_COMPAT_SYSCALL;
}

extern "C" long __x64_sys_mmap(const struct pt_regs *regs)
{
	unsigned long off = regs->r9;

	if (off & ~PAGE_MASK)
		return -EINVAL;
	return (long)ksys_mmap_pgoff(regs->di, regs->si, regs->dx, regs->r10, regs->r8, off >> PAGE_SHIFT);
}

// The mapping window of a bottom-up search. MAP_32BIT from a 64-bit
// call asks for the 1 GiB below 2 GiB, with a random start in its first
// 32 MiB when the layout is randomised.
static void find_start_end(unsigned long addr, unsigned long flags, unsigned long *begin, unsigned long *end)
{
	(void)addr;
	if (!in_32bit_call() && (flags & MAP_32BIT)) {
		*begin = 0x40000000UL;
		*end = 0x80000000UL;
		if (randomize_va_space) {
			unsigned long rnd;

			get_random_bytes(&rnd, sizeof(rnd));
			*begin += (rnd & 0x1fffUL) << PAGE_SHIFT;
		}
		return;
	}
	*begin = current->mm->mmap_legacy_base;
	*end = mmap_task_size();
}

// Whether [addr, addr + len) is free, including the guard gap below a
// stack that starts above it.
static bool range_is_free(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	if (!vma)
		return true;
	unsigned long start = vma->vm_start;

	if (vma->vm_flags & VM_GROWSDOWN)
		start = start > stack_guard_gap ? start - stack_guard_gap : 0;
	return addr + len <= start;
}

extern "C" unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
						unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};
	unsigned long begin, end;

	(void)filp, (void)pgoff;
	if (flags & MAP_FIXED)
		return addr;
	find_start_end(addr, flags, &begin, &end);
	if (len > end)
		return -ENOMEM;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (end - len >= addr && range_is_free(mm, addr, len))
			return addr;
	}
	info.length = len;
	info.low_limit = begin;
	info.high_limit = end;
	// File mappings are aligned against cache aliasing only on
	// processors that need it; none does here, so there is no mask.
	return vm_unmapped_area(&info);
}

extern "C" unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
							unsigned long len, unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	if (len > mmap_task_size())
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (!in_32bit_call() && (flags & MAP_32BIT))
		goto bottomup;
	if (addr) {
		addr &= PAGE_MASK;
		if (mmap_address_hint_valid(addr, len) && addr >= mmap_min_addr && range_is_free(mm, addr, len))
			return addr;
	}
	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = PAGE_SIZE;
	info.high_limit = mm->mmap_base;
	addr = vm_unmapped_area(&info);
	if (!(addr & ~PAGE_MASK))
		return addr;
bottomup:
	// No room below the base: the bottom-up search above the legacy
	// base, with the caller's own arguments.
	return arch_get_unmapped_area(filp, addr, len, pgoff, flags);
}

// 32-bit entries: each argument is a zero-extended 32-bit value in the
// order ebx, ecx, edx, esi, edi, ebp.
extern "C" long __ia32_sys_mmap_pgoff(const struct pt_regs *regs)
{
	return (long)ksys_mmap_pgoff((u32)regs->bx, (u32)regs->cx, (u32)regs->dx, (u32)regs->si, (u32)regs->di,
				     (u32)regs->bp);
}

// The old 32-bit mmap: one pointer to all six arguments, the offset in
// bytes.
struct mmap_arg_struct32 {
	u32 addr;
	u32 len;
	u32 prot;
	u32 flags;
	u32 fd;
	u32 offset;
};
static_assert(sizeof(struct mmap_arg_struct32) == 24);

extern "C" long __ia32_compat_sys_ia32_mmap(const struct pt_regs *regs)
{
	struct mmap_arg_struct32 a = {};

	if (copy_from_user(&a, (const void __user *)(unsigned long)(u32)regs->bx, sizeof(a)))
		return -EFAULT;
	if (a.offset & ~PAGE_MASK)
		return -EINVAL;
	return (long)ksys_mmap_pgoff(a.addr, a.len, a.prot, a.flags, a.fd, a.offset >> PAGE_SHIFT);
}
