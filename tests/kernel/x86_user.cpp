// The first ring-3 programs: small position-independent fragments entered
// by IRET, making system calls through SYSCALL and INT 0x80 and ending in
// a fault that hands control back to the suite.
//
// Test-only machinery: the fragments run on user pages mapped by hand into
// the current top-level table at 0x400000, as a stand-in task with a stack
// of its own, so that their kernel entries never touch the suite's frames.
// A die-chain notifier sees the final fault, records it and rewrites the
// frame to return to kernel mode, where user_run_enter returns. Programs
// that create and reap tasks run instead in a real user task of the suite
// and end with exit_group.
#include <arch/desc.h>
#include <arch/io.h>
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/traps.h>
#include <arch/checksum.h>
#include <arch/fpu.h>
#include <arch/uaccess.h>
#include <arch/switch_to.h>
#include <uapi/orvek/ldt.h>
#include <orvek/errno.h>
#include <orvek/uaccess.h>
#include <orvek/kdebug.h>
#include <orvek/percpu.h>
#include <orvek/ktest.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/string.h>

#include "user_run.h"

#define USER_CODE 0x400000UL
#define USER_DATA 0x401000UL
#define USER_STACK_TOP 0x403000UL
#define PTE_USER_RW 0x7UL

asm(".pushsection .text\n"
    ".globl user_run_enter\n"
    "user_run_enter:\n"
    "	movq %rbx, 8(%rdi)\n"
    "	movq %rbp, 16(%rdi)\n"
    "	movq %r12, 24(%rdi)\n"
    "	movq %r13, 32(%rdi)\n"
    "	movq %r14, 40(%rdi)\n"
    "	movq %r15, 48(%rdi)\n"
    "	movq %rsp, 0(%rdi)\n"
    "	pushq $0x2b\n"
    "	pushq %rdx\n"
    "	pushq $0x2\n"
    "	pushq $0x33\n"
    "	pushq %rsi\n"
    "	swapgs\n"
    "	iretq\n"
    ".globl user_run_landing\n"
    "user_run_landing:\n"
    "	movq 8(%rdi), %rbx\n"
    "	movq 16(%rdi), %rbp\n"
    "	movq 24(%rdi), %r12\n"
    "	movq 32(%rdi), %r13\n"
    "	movq 40(%rdi), %r14\n"
    "	movq 48(%rdi), %r15\n"
    "	ret\n"
    ".popsection\n");

// The fragments, copied to USER_CODE. Results go to fixed slots of the
// data page.
extern "C" const char prog_syscall64[], prog_syscall64_end[], prog_int80[], prog_int80_end[], prog_divide[],
	prog_divide_end[], prog_arch_prctl[], prog_arch_prctl_end[], prog_syscall_loop[], prog_syscall_loop_end[],
	prog_clone_args[], prog_clone_args_end[], prog_clone_thread[], prog_clone_thread_end[], prog_clone_wait[],
	prog_clone_wait_end[], prog_fault_exit[], prog_fault_exit_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_syscall64:\n"
    "	movq $451, %rax\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movq $-1, %rax\n"
    "	syscall\n"
    "	movq %rax, 0x401008\n"
    "	movabsq $0x100000000, %rax\n"
    "	syscall\n"
    "	movq %rax, 0x401010\n"
    "	movl $0xffffffff, %eax\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    // Every register but rax, rcx and r11 survives a call.
    "	movabsq $0x1111111111111111, %rbx\n"
    "	movabsq $0x2222222222222222, %rbp\n"
    "	movabsq $0x3333333333333333, %r12\n"
    "	movabsq $0x4444444444444444, %r13\n"
    "	movabsq $0x5555555555555555, %r14\n"
    "	movabsq $0x6666666666666666, %r15\n"
    "	movabsq $0x7777777777777777, %rdi\n"
    "	movabsq $0x8888888888888888, %rsi\n"
    "	movabsq $0x9999999999999999, %rdx\n"
    "	movabsq $0xaaaaaaaaaaaaaaaa, %r8\n"
    "	movabsq $0xbbbbbbbbbbbbbbbb, %r9\n"
    "	movabsq $0xcccccccccccccccc, %r10\n"
    "	movq $39, %rax\n"
    "	syscall\n"
    "1:	pushfq\n"
    "	movq %rax, 0x401020\n"
    "	movq %rcx, 0x401028\n"
    "	movq %r11, 0x401030\n"
    "	popq %rax\n"
    "	movq %rax, 0x401038\n"
    "	leaq 1b(%rip), %rax\n"
    "	movq %rax, 0x401040\n"
    "	movq %rbx, 0x401048\n"
    "	movq %rbp, 0x401050\n"
    "	movq %r12, 0x401058\n"
    "	movq %r13, 0x401060\n"
    "	movq %r14, 0x401068\n"
    "	movq %r15, 0x401070\n"
    "	movq %rdi, 0x401078\n"
    "	movq %rsi, 0x401080\n"
    "	movq %rdx, 0x401088\n"
    "	movq %r8, 0x401090\n"
    "	movq %r9, 0x401098\n"
    "	movq %r10, 0x4010a0\n"
    "	ud2\n"
    "prog_syscall64_end:\n"
    // INT 0x80 from 32-bit compatibility mode.
    "prog_int80:\n"
    "	pushq $0x23\n"
    "	leaq 2f(%rip), %rax\n"
    "	pushq %rax\n"
    "	lretq\n"
    ".code32\n"
    "2:	movl $20, %eax\n"
    "	int $0x80\n"
    "	movl %eax, 0x401000\n"
    "	movl $451, %eax\n"
    "	int $0x80\n"
    "	movl %eax, 0x401004\n"
    "	movl $-1, %eax\n"
    "	int $0x80\n"
    "	movl %eax, 0x401008\n"
    // set_thread_area picks a slot, then FS through it, then read back.
    "	movl $243, %eax\n"
    "	movl $0x401100, %ebx\n"
    "	int $0x80\n"
    "	movl %eax, 0x40100c\n"
    "	movl 0x401100, %eax\n"
    "	leal 3(, %eax, 8), %eax\n"
    "	movl %eax, %fs\n"
    "	movl %fs:0, %eax\n"
    "	movl %eax, 0x401010\n"
    "	movl $244, %eax\n"
    "	movl $0x401200, %ebx\n"
    "	int $0x80\n"
    "	movl %eax, 0x401014\n"
    "	ud2\n"
    ".code64\n"
    "prog_int80_end:\n"
    // arch_prctl: set FS, read through it, get it back, refuse the limit.
    "prog_arch_prctl:\n"
    "	movq $158, %rax\n"
    "	movq $0x1002, %rdi\n"
    "	movq $0x401800, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movq %fs:8, %rax\n"
    "	movq %rax, 0x401008\n"
    "	movq $158, %rax\n"
    "	movq $0x1003, %rdi\n"
    "	movq $0x401010, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    "	movq $158, %rax\n"
    "	movq $0x1002, %rdi\n"
    "	movabsq $0x7ffffffff000, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401020\n"
    "	movq $158, %rax\n"
    "	movq $0x1003, %rdi\n"
    "	movq $0x10, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401028\n"
    "	movq $158, %rax\n"
    "	movq $0x1011, %rdi\n"
    "	syscall\n"
    "	movq %rax, 0x401030\n"
    "	movq $158, %rax\n"
    "	movq $0x9999, %rdi\n"
    "	syscall\n"
    "	movq %rax, 0x401038\n"
    "	movq $158, %rax\n"
    "	movq $0x1021, %rdi\n"
    "	movq $0x401048, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401040\n"
    "	ud2\n"
    "prog_arch_prctl_end:\n"
    // N getpid round trips timed with RDTSC in user mode.
    "prog_syscall_loop:\n"
    "	lfence\n"
    "	rdtsc\n"
    "	shlq $32, %rdx\n"
    "	orq %rax, %rdx\n"
    "	movq %rdx, %r12\n"
    "	movl $1000, %r13d\n"
    "3:	movq $39, %rax\n"
    "	syscall\n"
    "	decl %r13d\n"
    "	jnz 3b\n"
    "	lfence\n"
    "	rdtsc\n"
    "	shlq $32, %rdx\n"
    "	orq %rax, %rdx\n"
    "	subq %r12, %rdx\n"
    "	movq %rdx, 0x401000\n"
    "	ud2\n"
    "prog_syscall_loop_end:\n"
    // clone3 and clone argument checks: each result goes to its slot.
    "prog_clone_args:\n"
    "	movq $435, %rax\n"
    "	movq $0x401400, %rdi\n"
    "	movq $63, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movq $435, %rax\n"
    "	movq $4097, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401008\n"
    "	movq $435, %rax\n"
    "	movq $0x401500, %rdi\n"
    "	movq $96, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401010\n"
    "	movq $435, %rax\n"
    "	movq $0x401600, %rdi\n"
    "	movq $88, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    "	movq $435, %rax\n"
    "	movabsq $0x700000000000, %rdi\n"
    "	movq $88, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401020\n"
    "	movq $56, %rax\n"
    "	movq $0x10000, %rdi\n"
    "	xorl %esi, %esi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	movq %rax, 0x401028\n"
    "	ud2\n"
    "prog_clone_args_end:\n"
    // A thread on its own stack whose exit clears the word it was given;
    // the leader leaves first, after set_tid_address named its own word.
    "prog_clone_thread:\n"
    "	movq $218, %rax\n"
    "	movq $0x401108, %rdi\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movq $56, %rax\n"
    "	movq $0x310900, %rdi\n"  // VM|SIGHAND|THREAD|PARENT_SETTID|CHILD_CLEARTID
    "	movq $0x402800, %rsi\n"
    "	movq $0x401110, %rdx\n"
    "	movq $0x401100, %r10\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 4f\n"
    "	movq %rax, 0x401008\n"
    "	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "4:	movq %rsp, 0x401018\n"
    "	pushq $0x1234\n"
    "	popq %rax\n"
    "	movq %rax, 0x401020\n"
    "	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "prog_clone_thread_end:\n"
    // Two CLONE_VM children reaped by wait4 and by waitid, then wait4
    // with nothing left to wait for.
    "prog_clone_wait:\n"
    "	movq $56, %rax\n"
    "	movq $0x111, %rdi\n"  // CLONE_VM, exit signal SIGCHLD
    "	movq $0x402800, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 5f\n"
    "	movq %rax, 0x401000\n"
    "	movq %rax, %rdi\n"
    "	movq $61, %rax\n"
    "	movq $0x401100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401008\n"
    "	movq $56, %rax\n"
    "	movq $0x111, %rdi\n"
    "	movq $0x402400, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 6f\n"
    "	movq %rax, 0x401010\n"
    "	movq %rax, %rsi\n"
    "	movq $247, %rax\n"
    "	movl $1, %edi\n"
    "	movq $0x401200, %rdx\n"
    "	movl $4, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    "	movq $61, %rax\n"
    "	movq $-1, %rdi\n"
    "	xorl %esi, %esi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401020\n"
    "	movq $231, %rax\n"
    "	movl $5, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "5:	movq %rsp, 0x401028\n"
    "	movq $60, %rax\n"
    "	movl $7, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "6:	movq %rsp, 0x401030\n"
    "	movq $60, %rax\n"
    "	movl $9, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "prog_clone_wait_end:\n"
    // Where a fault of a program run in a task of its own is sent.
    "prog_fault_exit:\n"
    "	movq $231, %rax\n"
    "	movl $127, %edi\n"
    "	syscall\n"
    "prog_fault_exit_end:\n"
    "prog_divide:\n"
    "	xorl %ecx, %ecx\n"
    "	xorl %edx, %edx\n"
    "	movl $7, %eax\n"
    "	divl %ecx\n"
    "prog_divide_end:\n"
    ".popsection\n");

__attribute__((aligned(4096))) static u64 user_pud[512];
__attribute__((aligned(4096))) static u64 user_pmd[512];
__attribute__((aligned(4096))) static u64 user_pte[512];
__attribute__((aligned(4096))) static u8 user_pages[3][4096];
// The last user page and the first page past the user limit, mapped as
// user pages too so that only the limit checks can refuse them.
#define USER_TOP_PAGE 0x7fffffffe000UL
__attribute__((aligned(4096))) static u64 top_pud[512];
__attribute__((aligned(4096))) static u64 top_pmd[512];
__attribute__((aligned(4096))) static u64 top_pte[512];
__attribute__((aligned(4096))) static u8 top_pages[2][4096];
__attribute__((aligned(16))) static char user_task_stack[THREAD_SIZE];
static struct task_struct user_task;

static struct user_run run_ctx;
static bool run_active;
// The task that runs the suite, current again once the program is done.
static struct task_struct *run_caller;
static struct {
	int trapnr;
	unsigned long ip;
	unsigned long cs;
	// How far the suite task's RCU read-side count moved over the run:
	// the die chain's read section begins on the stand-in task, so
	// the suite must not become current before the section is left.
	int rcu_nesting_moved;
} run_result;

static void flush_tlb_all_local(void)
{
	native_write_cr3(native_read_cr3());
}

static u64 *current_pgd(void)
{
	return (u64 *)__va(native_read_cr3() & PAGE_MASK);
}

static void map_user_pages(void)
{
	memset(user_pud, 0, sizeof(user_pud));
	memset(user_pmd, 0, sizeof(user_pmd));
	memset(user_pte, 0, sizeof(user_pte));
	user_pud[0] = __pa(user_pmd) | PTE_USER_RW;
	user_pmd[(USER_CODE >> 21) & 511] = __pa(user_pte) | PTE_USER_RW;
	for (int i = 0; i < 3; i++)
		user_pte[((USER_CODE >> 12) & 511) + i] = __pa(user_pages[i]) | PTE_USER_RW;
	current_pgd()[0] = __pa(user_pud) | PTE_USER_RW;

	memset(top_pud, 0, sizeof(top_pud));
	memset(top_pmd, 0, sizeof(top_pmd));
	memset(top_pte, 0, sizeof(top_pte));
	top_pud[511] = __pa(top_pmd) | PTE_USER_RW;
	top_pmd[511] = __pa(top_pte) | PTE_USER_RW;
	top_pte[510] = __pa(top_pages[0]) | PTE_USER_RW;
	top_pte[511] = __pa(top_pages[1]) | PTE_USER_RW;
	current_pgd()[255] = __pa(top_pud) | PTE_USER_RW;
	flush_tlb_all_local();
}

static void unmap_user_pages(void)
{
	current_pgd()[0] = 0;
	current_pgd()[255] = 0;
	flush_tlb_all_local();
}

// The program's last fault: record it and return to kernel mode at the
// landing, with the suite's stack; the suite's task becomes current again
// there, once the die chain has left its RCU read section.
static int user_fault_hook(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)nb;
	struct die_args *args = (struct die_args *)data;
	struct pt_regs *regs = args->regs;
	if (val != DIE_TRAP || !run_active || !user_mode(regs))
		return NOTIFY_DONE;
	run_active = false;
	run_result.trapnr = args->trapnr;
	run_result.ip = regs->ip;
	run_result.cs = regs->cs;
	// The entry swapped to the kernel GS base; returning to kernel mode
	// keeps it.
	regs->ip = (unsigned long)user_run_landing;
	regs->cs = __KERNEL_CS;
	regs->ss = __KERNEL_DS;
	regs->sp = run_ctx.rsp;
	regs->di = (unsigned long)&run_ctx;
	regs->flags = 0x2;
	return NOTIFY_STOP;
}

static struct notifier_block user_fault_nb = {user_fault_hook, nullptr, 0};

// Programs that create tasks run in a real user task: a user-mode thread
// of the suite whose first return to user mode enters the program, reaped
// by the suite with its wait status. A fault there is recorded and sent to
// an exit_group(127) stub so that the suite is never left waiting.
#define FAULT_EXIT_OFFSET 0xf00
static bool task_run_active;
static struct {
	int trapnr;
	unsigned long ip;
} task_fault;

static int task_fault_hook(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)nb;
	struct die_args *args = (struct die_args *)data;
	struct pt_regs *regs = args->regs;
	if (val != DIE_TRAP || !task_run_active || !user_mode(regs) || regs->ip == USER_CODE + FAULT_EXIT_OFFSET)
		return NOTIFY_DONE;
	if (!task_fault.trapnr) {
		task_fault.trapnr = args->trapnr ? args->trapnr : -1;
		task_fault.ip = regs->ip;
	}
	regs->ip = USER_CODE + FAULT_EXIT_OFFSET;
	return NOTIFY_STOP;
}

static struct notifier_block task_fault_nb = {task_fault_hook, nullptr, 0};

static int user_task_entry(void *arg)
{
	start_thread(task_pt_regs(current), (unsigned long)arg, USER_STACK_TOP);
	return 0;
}

// Returns the program's wait status, or a negative errno.
static int run_in_task(const char *start, const char *end, void (*prepare)(void) = nullptr)
{
	memset(user_pages, 0, sizeof(user_pages));
	memcpy(user_pages[0], start, (size_t)(end - start));
	memcpy(user_pages[0] + FAULT_EXIT_OFFSET, prog_fault_exit, (size_t)(prog_fault_exit_end - prog_fault_exit));
	if (prepare)
		prepare();
	map_user_pages();
	task_fault = {};
	task_run_active = true;
	register_die_notifier(&task_fault_nb);

	int status = -1;
	pid_t pid = user_mode_thread(user_task_entry, (void *)USER_CODE, SIGCHLD);
	if (pid > 0) {
		pid_t got = kernel_wait(pid, &status);
		if (got != pid)
			status = got < 0 ? got : -ESRCH;
	} else {
		status = pid;
	}

	unregister_die_notifier(&task_fault_nb);
	task_run_active = false;
	unmap_user_pages();
	return status;
}

static void run_program(const char *start, const char *end, void (*prepare)(void) = nullptr,
			const struct user_desc *d1 = nullptr, const struct user_desc *d2 = nullptr)
{
	// No interrupt controller service yet: keep the legacy PIC silent
	// while the system calls run with interrupts enabled.
	outb(0xff, 0x21);
	outb(0xff, 0xa1);
	memset(user_pages, 0, sizeof(user_pages));
	memcpy(user_pages[0], start, (size_t)(end - start));
	if (d1)
		memcpy(user_pages[1] + 0x100, d1, sizeof(*d1));
	if (d2)
		memcpy(user_pages[1] + 0x200, d2, sizeof(*d2));
	if (prepare)
		prepare();
	map_user_pages();
	register_die_notifier(&user_fault_nb);

	struct thread_struct kept = user_task.thread;
	user_task = {};
	user_task.thread = kept;
	user_task.stack = user_task_stack;
	user_task.pid = 1;
	strscpy(user_task.comm, "x86_user", sizeof(user_task.comm));
	// The process-id calls answer from the suite task's thread group.
	user_task.signal = current->signal;
	user_task.thread_pid = current->thread_pid;
	user_task.group_leader = current->group_leader;
	run_result = {};
	run_active = true;
	run_caller = current;
	int nesting = current->rcu_read_lock_nesting;
	// The run queue still knows the suite's task as the one running: a
	// preemption while the stand-in is current would switch away from
	// the wrong task. Whenever another task is runnable (say, one that
	// frees what an exited task left) a tick asks for one.
	bool irqs_were_on = !irqs_disabled();
	preempt_disable();
	__this_cpu_write(fixed_percpu_data.current_task, &user_task);
	user_run_enter(&run_ctx, USER_CODE, USER_STACK_TOP);
	local_irq_disable();
	__this_cpu_write(fixed_percpu_data.current_task, run_caller);
	run_result.rcu_nesting_moved = current->rcu_read_lock_nesting - nesting;
	asm volatile("mov %0, %%fs" : : "r"(0));
	wrmsrl(MSR_FS_BASE, 0);
	if (irqs_were_on)
		local_irq_enable();
	preempt_enable();

	// Waits for a grace period: only once the suite's task may sleep again.
	unregister_die_notifier(&user_fault_nb);
	unmap_user_pages();
}

static u64 user_word(unsigned long addr)
{
	return *(u64 *)(user_pages[1] + (addr - USER_DATA));
}

static u32 user_word32(unsigned long addr)
{
	return *(u32 *)(user_pages[1] + (addr - USER_DATA));
}

// The suite's task is current again afterwards, its reader nesting as
// before the program ran.
KTEST(x86_user, caller_task_restored_intact)
{
	struct task_struct *me = current;
	int nesting = me->rcu_read_lock_nesting;

	run_program(prog_syscall64, prog_syscall64_end);
	KT_EXPECT(current == me);
	KT_EXPECT_EQ(me->rcu_read_lock_nesting, nesting);
	KT_EXPECT_EQ(user_task.rcu_read_lock_nesting, 0);
}

KTEST(x86_user, syscall_numbers_and_registers)
{
	run_program(prog_syscall64, prog_syscall64_end);
	KT_EXPECT_EQ(run_result.trapnr, X86_TRAP_UD);
	KT_EXPECT_EQ(run_result.cs, (unsigned long)__USER_CS);
	KT_EXPECT_EQ(run_result.ip, USER_CODE + (prog_syscall64_end - prog_syscall64) - 2);

	static const struct {
		unsigned long slot;
		long expect;
	} results[] = {
		{0x401000, -38},  // 451: past the table
		{0x401008, -38},  // -1: skipped, ax keeps -ENOSYS
		{0x401010, -38},  // 0x100000000: number 0, not yet implemented
		{0x401018, -38},  // 0xffffffff: -1 again
	};
	for (const auto &r : results)
		KT_EXPECT_EQ((long)user_word(r.slot), r.expect);
	// getpid: the suite task's number.
	KT_EXPECT_EQ((long)user_word(0x401020), (long)task_tgid_nr(current));

	// SYSRET leaves the return address in rcx and the flags in r11.
	KT_EXPECT_EQ(user_word(0x401028), user_word(0x401040));
	KT_EXPECT_EQ(user_word(0x401030) & ~0x10000UL, user_word(0x401038));
	static const u64 preserved[] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
					0x4444444444444444, 0x5555555555555555, 0x6666666666666666,
					0x7777777777777777, 0x8888888888888888, 0x9999999999999999,
					0xaaaaaaaaaaaaaaaa, 0xbbbbbbbbbbbbbbbb, 0xcccccccccccccccc};
	for (unsigned i = 0; i < ARRAY_SIZE(preserved); i++)
		KT_EXPECT_EQ(user_word(0x401048 + 8 * i), preserved[i]);
}

KTEST(x86_user, int80_from_compat_mode)
{
	struct user_desc want = {};
	want.entry_number = ~0u;
	want.base_addr = 0x401800;
	want.limit = 0xfffff;
	want.seg_32bit = 1;
	want.limit_in_pages = 1;
	want.useable = 1;
	struct user_desc ask = {};
	ask.entry_number = 12;
	user_task.thread = {};
	run_program(prog_int80, prog_int80_end, [] {
		*(u32 *)(user_pages[1] + 0x800) = 0xfeedf00d;
	}, &want, &ask);
	KT_EXPECT_EQ(run_result.trapnr, X86_TRAP_UD);
	KT_EXPECT_EQ(run_result.cs, (unsigned long)__USER32_CS);
	// getpid: the suite task's number.
	KT_EXPECT_EQ((int)user_word32(0x401000), task_tgid_nr(current));
	KT_EXPECT_EQ((int)user_word32(0x401004), -38);
	KT_EXPECT_EQ((int)user_word32(0x401008), -38);
	KT_EXPECT_EQ((int)user_word32(0x40100c), 0);
	KT_EXPECT_EQ(user_word32(0x401100), 12u);
	KT_EXPECT_EQ(user_word32(0x401010), 0xfeedf00du);
	KT_EXPECT_EQ((int)user_word32(0x401014), 0);
	KT_EXPECT_EQ(user_word32(0x401204), 0x401800u);
}

KTEST(x86_user, divide_error_reaches_fault_path)
{
	run_program(prog_divide, prog_divide_end);
	KT_EXPECT_EQ(run_result.trapnr, X86_TRAP_DE);
	KT_EXPECT_EQ(run_result.rcu_nesting_moved, 0);
	KT_EXPECT_EQ(run_result.cs, (unsigned long)__USER_CS);
	KT_EXPECT_EQ(run_result.ip, USER_CODE + (prog_divide_end - prog_divide) - 2);
}

// The last mapped user byte is at 0x402fff; 0x403000 faults.
KTEST(x86_user, copies_stop_at_the_faulting_byte)
{
	map_user_pages();
	for (int i = 0; i < 4096; i++)
		user_pages[2][i] = (u8)(i * 7 + 1);

	static const struct {
		unsigned long user;
		unsigned long n;
		unsigned long left;
	} cases[] = {
		{0x402000, 64, 0},
		{0x403000 - 16, 48, 32},  // word loop faults, bytewise retry
		{0x403000 - 13, 40, 27},  // unaligned start
		{0x403000 - 1, 9, 8},
		{0x403000 - 5, 5, 0},
		{0x403000, 8, 8},
		{0x403000 - 3, 3, 0},
	};
	for (const auto &c : cases) {
		u8 buf[64];
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(raw_copy_from_user(buf, (const void __user *)c.user, c.n), c.left);
		unsigned long done = c.n - c.left;
		const u8 *src = user_pages[2] + (c.user - 0x402000);
		KT_EXPECT_EQ(memcmp(buf, src, done), 0);
		if (done < sizeof(buf))
			KT_EXPECT_EQ(buf[done], 0xee);

		memset(buf, 0x5a, sizeof(buf));
		KT_EXPECT_EQ(raw_copy_to_user((void __user *)c.user, buf, c.n), c.left);
		for (unsigned long i = 0; i < done; i++)
				KT_EXPECT_EQ(user_pages[2][c.user - 0x402000 + i], 0x5a);
		for (int i = 0; i < 4096; i++)
			user_pages[2][i] = (u8)(i * 7 + 1);
	}

	// The generic copy zero-fills what it could not copy.
	u8 buf[32];
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(copy_from_user(buf, (const void __user *)(0x403000 - 8), 32), 24ul);
	KT_EXPECT_EQ(buf[7], user_pages[2][4095]);
	KT_EXPECT_EQ(buf[8], 0);
	KT_EXPECT_EQ(buf[31], 0);

	memset(user_pages[2] + 4000, 0xff, 96);
	KT_EXPECT_EQ(clear_user((void __user *)(0x402000 + 4000), 200), 104ul);
	for (int i = 4000; i < 4096; i++)
		KT_EXPECT_EQ(user_pages[2][i], 0);
	unmap_user_pages();
}

// Single values at the user limit: the last address whose bytes all lie
// below it works, one byte higher is refused even though it is mapped.
KTEST(x86_user, single_values_at_the_limit)
{
	map_user_pages();
	memset(top_pages, 0, sizeof(top_pages));
	*(u64 *)(top_pages[0] + 4096 - 8) = 0x0123456789abcdefUL;

	static const struct {
		unsigned long addr;
		int size;
		long ret;
	} cases[] = {
		{0x7ffffffff000UL - 8, 8, 0}, {0x7ffffffff000UL - 7, 8, -EFAULT},
		{0x7ffffffff000UL - 4, 4, 0}, {0x7ffffffff000UL - 3, 4, -EFAULT},
		{0x7ffffffff000UL - 2, 2, 0}, {0x7ffffffff000UL - 1, 2, -EFAULT},
		{0x7ffffffff000UL - 1, 1, 0}, {0x7ffffffff000UL, 1, -EFAULT},
		{0xffff888000000000UL, 8, -EFAULT}, {0x403000, 8, -EFAULT},
	};
	for (const auto &c : cases) {
		unsigned long v = 0xdead;
		long ret;
		switch (c.size) {
		case 1: ret = get_user(v, (const u8 __user *)c.addr); break;
		case 2: ret = get_user(v, (const u16 __user *)c.addr); break;
		case 4: ret = get_user(v, (const u32 __user *)c.addr); break;
		default: ret = get_user(v, (const u64 __user *)c.addr); break;
		}
		KT_EXPECT_EQ(ret, c.ret);
		if (c.ret)
			KT_EXPECT_EQ(v, 0ul);
	}
	unsigned long v = 0;
	KT_EXPECT_EQ(get_user(v, (const u64 __user *)(0x7ffffffff000UL - 8)), 0);
	KT_EXPECT_EQ(v, 0x0123456789abcdefUL);

	KT_EXPECT_EQ(put_user((u64)0x55, (u64 __user *)(0x7ffffffff000UL - 8)), 0);
	KT_EXPECT_EQ(*(u64 *)(top_pages[0] + 4096 - 8), 0x55ul);
	KT_EXPECT_EQ(put_user((u64)0x66, (u64 __user *)(0x7ffffffff000UL - 7)), -EFAULT);
	KT_EXPECT_EQ(top_pages[1][0], 0);
	KT_EXPECT_EQ(put_user((u8)0x77, (u8 __user *)0x403000), -EFAULT);
	unmap_user_pages();
}

// The string helpers stop at the first unmapped byte.
KTEST(x86_user, strings_at_a_fault)
{
	map_user_pages();
	memset(user_pages[2], 'a', 4096);
	user_pages[2][100] = 0;
	KT_EXPECT_EQ(strnlen_user((const char __user *)0x402000, 200), 101);
	KT_EXPECT_EQ(strnlen_user((const char __user *)(0x403000 - 10), 200), 0);
	char dst[16];
	KT_EXPECT_EQ(strncpy_from_user(dst, (const char __user *)(0x402000 + 95), sizeof(dst)), 5);
	KT_EXPECT_STREQ(dst, "aaaaa");
	KT_EXPECT_EQ(strncpy_from_user(dst, (const char __user *)(0x403000 - 4), sizeof(dst)), -EFAULT);
	unmap_user_pages();
}

// Checksumming copies: 0 reports a fault, an empty copy sums to all ones.
KTEST(x86_user, checksum_copies)
{
	map_user_pages();
	for (int i = 0; i < 4096; i++)
		user_pages[2][i] = (u8)i;
	u8 buf[64];
	KT_EXPECT_EQ(csum_partial_copy_nocheck(user_pages[2], buf, 0), 0xffffffffu);
	__wsum s = csum_and_copy_from_user((const void __user *)0x402001, buf, 63);
	KT_EXPECT_EQ(csum_fold(s), csum_fold(csum_partial(user_pages[2] + 1, 63, ~0U)));
	KT_EXPECT_EQ(memcmp(buf, user_pages[2] + 1, 63), 0);
	KT_EXPECT_EQ(csum_and_copy_from_user((const void __user *)(0x403000 - 8), buf, 16), 0u);
	KT_EXPECT_EQ(csum_and_copy_to_user(buf, (void __user *)(0x403000 - 8), 16), 0u);
	KT_EXPECT_EQ(csum_and_copy_from_user((const void __user *)0x402000, buf, -1), 0u);
	unmap_user_pages();
}

KTEST(x86_user, arch_prctl_fs_base)
{
	run_program(prog_arch_prctl, prog_arch_prctl_end, [] {
		*(u64 *)(user_pages[1] + 0x808) = 0x0badc0ffee0ddf00UL;
	});
	KT_EXPECT_EQ(run_result.trapnr, X86_TRAP_UD);
	KT_EXPECT_EQ(run_result.rcu_nesting_moved, 0);
	static const struct {
		unsigned long slot;
		u64 expect;
	} results[] = {
		{0x401000, 0},			     // ARCH_SET_FS
		{0x401008, 0x0badc0ffee0ddf00UL},    // read through %fs
		{0x401010, 0x401800},		     // ARCH_GET_FS stored the base
		{0x401018, 0},
		{0x401020, (u64)-1},		     // base at the user limit: -EPERM
		{0x401028, (u64)-14},		     // ARCH_GET_FS to an unmapped address
		{0x401030, 1},			     // ARCH_GET_CPUID: allowed
		{0x401038, (u64)-22},		     // unknown option
		{0x401040, 0},			     // ARCH_GET_XCOMP_SUPP
		{0x401048, fpu_user_cfg.max_features | fpu_user_cfg.legacy_features},
	};
	for (const auto &r : results)
		KT_EXPECT_EQ(user_word(r.slot), r.expect);
}

// Prints the cost of one system-call round trip through SYSCALL and
// SYSRET (instructions under -icount shift=0); no figure is checked.
KTEST(x86_user, syscall_round_trip_cost)
{
	run_program(prog_syscall_loop, prog_syscall_loop_end);
	KT_EXPECT_EQ(run_result.trapnr, X86_TRAP_UD);
	printk("    # x86_user: %llu TSC ticks per system-call round trip\n",
	       (unsigned long long)(user_word(0x401000) / 1000));
}

// clone3's record checks and clone's flag rules from ring 3: sizes below
// the first version and above a page, a non-zero tail, a stack whose end
// wraps past 2^64, an unreadable record, and a thread without handlers.
// Run in a real task: a refused clone may sleep on its way out (it frees
// what it set up), which the stand-in task cannot.
KTEST(x86_user, clone_argument_checks)
{
	int status = run_in_task(prog_clone_args, prog_clone_args_end, [] {
		unsigned char *data = user_pages[1];
		data[0x500 + 90] = 1;  // byte 90 of a 96-byte record
		u64 *wrap = (u64 *)(data + 0x600);
		wrap[5] = 0x2000;		    // stack
		wrap[6] = ~0ULL - 0xfff;	    // stack_size: stack + size wraps to 0x1000
	});
	// The program ends on ud2, which the fault hook turns into exit 127.
	KT_EXPECT_EQ(task_fault.trapnr, X86_TRAP_UD);
	KT_EXPECT_EQ(status, 127 << 8);
	static const struct {
		unsigned long slot;
		long expect;
	} results[] = {
		{0x401000, -EINVAL}, {0x401008, -E2BIG}, {0x401010, -E2BIG},
		{0x401018, -EINVAL}, {0x401020, -EFAULT}, {0x401028, -EINVAL},
	};
	for (const auto &r : results)
		KT_EXPECT_EQ((long)user_word(r.slot), r.expect);
}

// A CLONE_VM|CLONE_THREAD child runs on the stack it was given and its
// exit writes 0 to its clear-child-tid word; the leader's own word, named
// by set_tid_address, is cleared as it exits. The thread group is reaped
// as one once both have left; its status is the code of the last thread
// to leave, so both leave with 3.
KTEST(x86_user, clone_thread_clears_child_tid)
{
	int status = run_in_task(prog_clone_thread, prog_clone_thread_end, [] {
		*(u32 *)(user_pages[1] + 0x100) = 0xffffffffu;
		*(u32 *)(user_pages[1] + 0x108) = 0xffffffffu;
		*(u32 *)(user_pages[1] + 0x110) = 0xffffffffu;
	});
	KT_EXPECT_EQ(task_fault.trapnr, 0);
	KT_EXPECT_EQ(status, 3 << 8);
	long leader = (long)user_word(0x401000), thread = (long)user_word(0x401008);
	KT_EXPECT(leader > 1);
	KT_EXPECT(thread > leader);
	KT_EXPECT_EQ((long)user_word32(0x401110), thread);  // CLONE_PARENT_SETTID
	KT_EXPECT_EQ(user_word32(0x401100), 0u);
	KT_EXPECT_EQ(user_word32(0x401108), 0u);
	KT_EXPECT_EQ(user_word(0x401018), 0x402800ul);
	KT_EXPECT_EQ(user_word(0x401020), 0x1234ul);
}

// CLONE_VM children that are not threads signal their parent and are
// reaped with their pid and exit status by wait4 and waitid.
KTEST(x86_user, clone_vm_children_are_reaped)
{
	int status = run_in_task(prog_clone_wait, prog_clone_wait_end);
	KT_EXPECT_EQ(task_fault.trapnr, 0);
	KT_EXPECT_EQ(status, 5 << 8);
	long first = (long)user_word(0x401000), second = (long)user_word(0x401010);
	KT_EXPECT(first > 1);
	KT_EXPECT_EQ((long)user_word(0x401008), first);
	KT_EXPECT_EQ(user_word32(0x401100), 7u << 8);
	KT_EXPECT(second > first);
	KT_EXPECT_EQ((long)user_word(0x401018), 0L);
	static const struct {
		unsigned off;
		int expect;
	} info[] = {{0, SIGCHLD}, {4, 0}, {8, 1 /* CLD_EXITED */}, {24, 9}};
	for (const auto &f : info)
		KT_EXPECT_EQ((int)user_word32(0x401200 + f.off), f.expect);
	KT_EXPECT_EQ((long)user_word32(0x401210), second);
	KT_EXPECT_EQ((long)user_word(0x401020), (long)-ECHILD);
	KT_EXPECT_EQ(user_word(0x401028), 0x402800ul);
	KT_EXPECT_EQ(user_word(0x401030), 0x402400ul);
}
