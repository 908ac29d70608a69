// The page-fault exception: faults on user addresses are resolved through
// the address space's areas, or become SIGSEGV and SIGBUS for user mode
// and exception-table fix-ups or an oops for kernel mode; faults on kernel
// addresses are fixed up or oops.
//
// Context: entered with interrupts off; they are turned back on for user
// faults and for kernel faults taken with interrupts on, and off again
// before leaving. mmap_lock is taken for reading by lock_mm_and_find_vma
// and released here unless handle_mm_fault released it (retry, completed).
#include <arch/pgtable_types.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/extable.h>
#include <arch/traps.h>
#include <orvek/cred.h>
#include <orvek/entry-common.h>
#include <orvek/extable.h>
#include <orvek/highmem.h>
#include <orvek/kdebug.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/oom.h>
#include <orvek/perf_event.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/sched/signal.h>
#include <orvek/user_namespace.h>

// Error-code bits the processor pushes.
#define X86_PF_PROT 0x01  // the page was present: a protection violation
#define X86_PF_WRITE 0x02
#define X86_PF_USER 0x04  // the access came from user mode
#define X86_PF_RSVD 0x08  // a reserved bit was set in an entry
#define X86_PF_INSTR 0x10 // instruction fetch
#define X86_PF_PK 0x20	  // protection-key violation
#define X86_PF_SGX 0x8000

#define X86_EFLAGS_AC 0x40000UL

#ifndef SEGV_MAPERR
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define SEGV_PKUERR 4
#endif
#ifndef BUS_ADRERR
#define BUS_ADRERR 2
#endif

// The highest user address plus one page (the guard page below the
// canonical hole).
#define TASK_SIZE_MAX ((1UL << 47) - PAGE_SIZE)

extern "C" {
// Set once SMAP is on for every CPU: a kernel access to user memory is
// legitimate only inside the user-copy routines, which set EFLAGS.AC.
bool x86_smap_enabled;
}

#define X86_CR4_SMEP (1UL << 20)
#define X86_CR4_SMAP (1UL << 21)

// Turns on supervisor-mode execution prevention on this CPU when it has
// it: the kernel never runs user code. Run by every CPU as it sets up its
// exception handling, interrupts off.
extern "C" void cpu_setup_smep_smap(void)
{
	u32 a, b, c, d;

	cpuid_count(7, 0, &a, &b, &c, &d);
	if (b & (1u << 7))
		cr4_set_bits(X86_CR4_SMEP);
	// SMAP stays off: under the emulator this kernel is tested on, a far
	// return in user mode pops its stack with supervisor accesses, which
	// SMAP refuses, so 64-to-32-bit mode switches of user programs would
	// oops. The user-copy routines and the fault handler honour it once
	// it is on (x86_smap_enabled).
	(void)X86_CR4_SMAP;
}

static inline bool fault_in_kernel_space(unsigned long address)
{
	return address >= TASK_SIZE_MAX;
}

static void show_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!(error_code & X86_PF_USER) && (error_code & X86_PF_INSTR)) {
		unsigned int level;
		pte_t *pte = fault_in_kernel_space(address) ? lookup_address(address, &level) : nullptr;

		if (pte && pte_present(*pte) && !pte_exec(*pte))
			printk(KERN_CRIT "kernel tried to execute NX-protected page - exploit attempt? (uid: %d)\n",
			       (int)from_kuid(&init_user_ns, current_uid()));
		if (!fault_in_kernel_space(address))
			printk(KERN_CRIT "unable to execute userspace code (SMEP?) (uid: %d)\n", (int)from_kuid(&init_user_ns, current_uid()));
	}
	if (address < PAGE_SIZE && !user_mode(regs))
		printk(KERN_ALERT "BUG: kernel NULL pointer dereference, address: %px\n", (void *)address);
	else
		printk(KERN_ALERT "BUG: unable to handle page fault for address: %px\n", (void *)address);
	printk(KERN_ALERT "#PF: %s %s in %s mode\n", (error_code & X86_PF_USER) ? "user" : "supervisor",
	       (error_code & X86_PF_INSTR) ? "instruction fetch"
	       : (error_code & X86_PF_WRITE) ? "write access"
					      : "read access",
	       user_mode(regs) ? "user" : "kernel");
	printk(KERN_ALERT "#PF: error_code(0x%04lx) - %s\n", error_code,
	       !(error_code & X86_PF_PROT) ? "not-present page"
	       : (error_code & X86_PF_RSVD) ? "reserved bit violation"
	       : (error_code & X86_PF_PK)   ? "protection keys violation"
					    : "permissions violation");
}

static noinline void page_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags = oops_begin();

	show_fault_oops(regs, error_code, address);
	if (__die("Oops", regs, (long)error_code))
		regs = nullptr;
	oops_end(flags, regs, SIGKILL);
}

// A kernel-mode fault that an exception-table entry resumes, or an oops.
static void kernelmode_fixup_or_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (fixup_exception(regs, X86_TRAP_PF, error_code, address))
		return;
	page_fault_oops(regs, error_code, address);
}

static void show_signal_msg(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	struct task_struct *tsk = current;

	if (!show_unhandled_signals || !unhandled_signal(tsk, SIGSEGV))
		return;
	printk(KERN_INFO "%s[%d]: segfault at %lx ip %px sp %px error %lx", tsk->comm, task_pid_nr(tsk), address,
	       (void *)regs->ip, (void *)regs->sp, error_code);
	print_vma_addr(KERN_CONT " in ", regs->ip);
	printk(KERN_CONT "\n");
}

static void __bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address,
				   int si_code)
{
	if (!user_mode(regs)) {
		kernelmode_fixup_or_oops(regs, error_code, address);
		return;
	}
	// A user-mode access the processor made on the kernel's behalf
	// (descriptor tables): never the task's doing.
	if (!(error_code & X86_PF_USER)) {
		page_fault_oops(regs, error_code, address);
		return;
	}
	local_irq_enable();
	show_signal_msg(regs, error_code, address);
	current->thread.error_code = error_code | X86_PF_USER;
	current->thread.trap_nr = X86_TRAP_PF;
	force_sig_fault(SIGSEGV, si_code, (void __user *)address);
	local_irq_disable();
}

static void bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area_nosemaphore(regs, error_code, address, SEGV_MAPERR);
}

static void bad_area_access_error(struct pt_regs *regs, unsigned long error_code, unsigned long address,
				  struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	int code = (error_code & X86_PF_PK) ? SEGV_PKUERR : SEGV_ACCERR;

	mmap_read_unlock(mm);
	__bad_area_nosemaphore(regs, error_code, address, code);
}

static void do_sigbus(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!user_mode(regs)) {
		kernelmode_fixup_or_oops(regs, error_code, address);
		return;
	}
	current->thread.error_code = error_code | X86_PF_USER;
	current->thread.trap_nr = X86_TRAP_PF;
	force_sig_fault(SIGBUS, BUS_ADRERR, (void __user *)address);
}

// Whether the area forbids the access the error code describes.
static bool access_error(unsigned long error_code, struct vm_area_struct *vma)
{
	if (error_code & X86_PF_PK)
		return true;
	if (error_code & X86_PF_WRITE)
		return !(vma->vm_flags & VM_WRITE);
	// A read of a present page faulted: the entry forbids it.
	if (error_code & X86_PF_PROT)
		return true;
	return !(vma->vm_flags & VM_ACCESS_FLAGS);
}

// A kernel fault on a kernel address whose entry already allows the
// access: a stale TLB entry from before a permission upgrade.
static bool spurious_kernel_fault(unsigned long error_code, unsigned long address)
{
	unsigned int level;
	pte_t *pte;

	if (error_code != (X86_PF_WRITE | X86_PF_PROT) && error_code != (X86_PF_INSTR | X86_PF_PROT))
		return false;
	pte = lookup_address(address, &level);
	if (!pte || !pte_present(*pte))
		return false;
	if ((error_code & X86_PF_WRITE) && !pte_write(*pte))
		return false;
	if ((error_code & X86_PF_INSTR) && !pte_exec(*pte))
		return false;
	return true;
}

static void do_kern_addr_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	// Protection keys apply to user pages only.
	WARN_ON_ONCE(error_code & X86_PF_PK);
	if (!(error_code & (X86_PF_RSVD | X86_PF_USER)) && spurious_kernel_fault(error_code, address))
		return;
	bad_area_nosemaphore(regs, error_code, address);
}

static void do_user_addr_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	unsigned int flags = FAULT_FLAG_DEFAULT;
	struct vm_area_struct *vma;
	vm_fault_t fault;

	// The kernel fetched an instruction from a user page: SMEP.
	if (unlikely((error_code & (X86_PF_USER | X86_PF_INSTR)) == X86_PF_INSTR)) {
		page_fault_oops(regs, error_code, address);
		return;
	}
	if (unlikely(error_code & X86_PF_RSVD)) {
		printk(KERN_ALERT "%s: Corrupted page table at address %lx\n", tsk->comm, address);
		page_fault_oops(regs, error_code, address);
		return;
	}
	// The kernel touched user memory outside the user-copy routines.
	if (unlikely(x86_smap_enabled && !(error_code & X86_PF_USER) && !(regs->flags & X86_EFLAGS_AC))) {
		page_fault_oops(regs, error_code, address);
		return;
	}
	// No address space, or a caller that must not sleep on one (atomic
	// user copies): the exception table decides.
	if (unlikely(pagefault_disabled() || preempt_count() || !mm)) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}

	if (user_mode(regs)) {
		local_irq_enable();
		flags |= FAULT_FLAG_USER;
	} else if (regs->flags & X86_EFLAGS_IF) {
		local_irq_enable();
	}
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, regs, address);
	if (error_code & X86_PF_WRITE)
		flags |= FAULT_FLAG_WRITE;
	if (error_code & X86_PF_INSTR)
		flags |= FAULT_FLAG_INSTRUCTION;

retry:
	vma = lock_mm_and_find_vma(mm, address, regs);
	if (unlikely(!vma)) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}
	if (unlikely(access_error(error_code, vma))) {
		bad_area_access_error(regs, error_code, address, vma);
		return;
	}

	fault = handle_mm_fault(vma, address, flags, regs);

	// The lock is gone: a fatal signal interrupted a wait, or the fault
	// completed or must be retried.
	if ((fault & VM_FAULT_RETRY) && fatal_signal_pending(current)) {
		if (!user_mode(regs))
			kernelmode_fixup_or_oops(regs, error_code, address);
		return;
	}
	if (fault & VM_FAULT_COMPLETED)
		return;
	if (unlikely(fault & VM_FAULT_RETRY)) {
		flags |= FAULT_FLAG_TRIED;
		goto retry;
	}
	mmap_read_unlock(mm);
	if (likely(!(fault & VM_FAULT_ERROR)))
		return;

	if (fatal_signal_pending(current) && !user_mode(regs)) {
		kernelmode_fixup_or_oops(regs, error_code, address);
		return;
	}
	if (fault & VM_FAULT_OOM) {
		if (!user_mode(regs)) {
			kernelmode_fixup_or_oops(regs, error_code, address);
			return;
		}
		// The OOM handling frees memory or kills; the access repeats.
		pagefault_out_of_memory();
	} else if (fault & (VM_FAULT_SIGBUS | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE)) {
		do_sigbus(regs, error_code, address);
	} else if (fault & VM_FAULT_SIGSEGV) {
		bad_area_nosemaphore(regs, error_code, address);
	} else {
		BUG();
	}
}

extern "C" void exc_page_fault(struct pt_regs *regs, unsigned long error_code)
{
	unsigned long address = native_read_cr2();
	irqentry_state_t state = irqentry_enter(regs);

	if (unlikely(fault_in_kernel_space(address)))
		do_kern_addr_fault(regs, error_code, address);
	else
		do_user_addr_fault(regs, error_code, address);
	local_irq_disable();
	irqentry_exit(regs, state);
}

// ---- finding the area of a user fault ----

// A kernel fault with no exception-table entry would oops anyway; it must
// not sleep on a contended lock first (the lock may be held by the
// faulting code itself).
static bool get_mmap_lock_carefully(struct mm_struct *mm, struct pt_regs *regs)
{
	if (likely(mmap_read_trylock(mm)))
		return true;
	if (regs && !user_mode(regs) && !search_exception_tables(regs->ip))
		return false;
	return !mmap_read_lock_killable(mm);
}

static bool upgrade_mmap_lock_carefully(struct mm_struct *mm, struct pt_regs *regs)
{
	mmap_read_unlock(mm);
	if (regs && !user_mode(regs) && !search_exception_tables(regs->ip))
		return false;
	return !mmap_write_lock_killable(mm);
}

extern "C" struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr,
						       struct pt_regs *regs)
{
	struct vm_area_struct *vma;

	if (!get_mmap_lock_carefully(mm, regs))
		return nullptr;
	vma = find_vma(mm, addr);
	if (likely(vma && vma->vm_start <= addr))
		return vma;
	if (!vma || !(vma->vm_flags & VM_GROWSDOWN)) {
		mmap_read_unlock(mm);
		return nullptr;
	}
	// Stack growth takes the lock for writing.
	if (!upgrade_mmap_lock_carefully(mm, regs))
		return nullptr;
	vma = find_vma(mm, addr);
	if (!vma)
		goto fail;
	if (vma->vm_start <= addr)
		goto success;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		goto fail;
	if (expand_stack_locked(vma, addr))
		goto fail;
success:
	mmap_write_downgrade(mm);
	return vma;
fail:
	mmap_write_unlock(mm);
	return nullptr;
}
