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
#include <arch/tsc.h>
#include <uapi/orvek/ldt.h>
#include <orvek/errno.h>
#include <orvek/uaccess.h>
#include <orvek/kdebug.h>
#include <orvek/percpu.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
#include <orvek/mm.h>
#include <orvek/posix-timers.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/signal.h>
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

// The programs' tasks have no address space of their own: each runs on
// the top table its CPU last loaded, the suite's or, on another CPU, the
// kernel's own. Both carry the hand-made user entries.
static void set_user_top_entries(u64 low, u64 high)
{
	u64 *tables[2] = {current_pgd(), (u64 *)init_mm.pgd};

	for (u64 *t : tables) {
		t[0] = low;
		t[255] = high;
	}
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

	memset(top_pud, 0, sizeof(top_pud));
	memset(top_pmd, 0, sizeof(top_pmd));
	memset(top_pte, 0, sizeof(top_pte));
	top_pud[511] = __pa(top_pmd) | PTE_USER_RW;
	top_pmd[511] = __pa(top_pte) | PTE_USER_RW;
	top_pte[510] = __pa(top_pages[0]) | PTE_USER_RW;
	top_pte[511] = __pa(top_pages[1]) | PTE_USER_RW;
	set_user_top_entries(__pa(user_pud) | PTE_USER_RW, __pa(top_pud) | PTE_USER_RW);
	flush_tlb_all_local();
}

static void unmap_user_pages(void)
{
	set_user_top_entries(0, 0);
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
	// The stand-in's FPU starts in the initial state and is loaded on its
	// way to user mode, as a new task's is.
	fpstate_reset(&user_task.thread.fpu);
	user_task.thread.fpu.last_cpu = ~0u;
	memcpy(&user_task.thread.fpu.__fpstate.regs, &init_fpstate.regs, sizeof(init_fpstate.regs));
	user_task.thread_info.flags = _TIF_FPU_RELOAD;
	user_task.stack = user_task_stack;
	user_task.pid = 1;
	strscpy(user_task.comm, "x86_user", sizeof(user_task.comm));
	// The process-id calls answer from the suite task's thread group.
	user_task.signal = current->signal;
	user_task.thread_pid = current->thread_pid;
	user_task.group_leader = current->group_leader;
	// Descriptor calls look in the suite's table and directories.
	user_task.files = current->files;
	user_task.fs = current->fs;
	// No CPU-time timers: a zeroed record would read as already expired.
	posix_cputimers_init(&user_task.posix_cputimers);
	clear_posix_cputimers_work(&user_task);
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
		{0x401010, -9},   // 0x100000000: number 0, read: descriptor 0 is not open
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
// Run in a real task: the stand-in task lacks what the tick and the
// system calls now expect of a running task (its thread group, its
// pending work).
KTEST(x86_user, syscall_round_trip_cost)
{
	int status = run_in_task(prog_syscall_loop, prog_syscall_loop_end);
	KT_EXPECT_EQ(status, 127 << 8);
	KT_EXPECT_EQ(task_fault.trapnr, X86_TRAP_UD);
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

// ---- signals delivered to ring-3 programs ----
//
// These run in a real user task without the fault hook, so that faults
// become signals: a program either exits with exit_group(0) after its
// handlers ran, or dies of a signal the suite reads from the wait status.
// Data page: 0x401000 results, 0x401100 the sigaction record, 0x401140 a
// stack_t, 0x401200 per-signal handler counts (8 bytes each), 0x401400
// per-signal records of 32 bytes (signo, code, addr, stack alignment at
// entry, uc_flags), 0x401600 the suite's settings, 0x401700 FPU values,
// 0x401800-0x402000 an alternate stack.
extern "C" const char prog_sig_basic[], prog_sig_basic_end[], prog_sig_div[], prog_sig_ud2[], prog_sig_restart[],
	prog_sig_restart_end[], prog_sig_frame_fail[], prog_sig_frame_fail_end[], prog_sig_fpu[], prog_sig_fpu_end[];

#define SIG_SETTINGS 0x401600UL
#define SIG_COUNT(sig) (0x401200UL + 8UL * (sig))
#define SIG_REC(sig) (0x401400UL + 32UL * (sig))

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    // The handler every program but the FPU one installs: counts the
    // signal, records its information, and steps over a faulting
    // two-byte instruction (div %ecx, ud2).
    "sg_handler:\n"
    "	movslq %edi, %rax\n"
    "	incq 0x401200(,%rax,8)\n"
    "	shlq $5, %rax\n"
    "	movl (%rsi), %ecx\n"
    "	movl %ecx, 0x401400(%rax)\n"
    "	movl 8(%rsi), %ecx\n"
    "	movl %ecx, 0x401404(%rax)\n"
    "	movq 16(%rsi), %rcx\n"
    "	movq %rcx, 0x401408(%rax)\n"
    "	leaq 8(%rsp), %rcx\n"
    "	andq $15, %rcx\n"
    "	movq %rcx, 0x401410(%rax)\n"
    "	movq (%rdx), %rcx\n"
    "	movq %rcx, 0x401418(%rax)\n"
    "	cmpl $10, %edi\n"
    "	je 1f\n"
    "	addq $2, 168(%rdx)\n"
    "1:	ret\n"
    "sg_restorer:\n"
    "	movq $15, %rax\n"
    "	syscall\n"
    "	ud2\n"
    // Installs sg_handler for the signal in edi with the flags in
    // SIG_SETTINGS (SA_SIGINFO | SA_RESTORER when zero).
    "sg_install:\n"
    "	leaq sg_handler(%rip), %rax\n"
    "	movq %rax, 0x401100\n"
    "	movq 0x401600, %rax\n"
    "	testq %rax, %rax\n"
    "	jnz 2f\n"
    "	movq $0x04000004, %rax\n"
    "2:	movq %rax, 0x401108\n"
    "	leaq sg_restorer(%rip), %rax\n"
    "	movq %rax, 0x401110\n"
    "	movq $0, 0x401118\n"
    "	movq $13, %rax\n"
    "	movq $0x401100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	ret\n"
    // A handler for a kill to itself, then SIGFPE and SIGILL with their
    // fault information.
    "prog_sig_basic:\n"
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	movl $10, %edi\n"
    "	call sg_install\n"
    "	movq %rax, 0x401000\n"
    "	movl $8, %edi\n"
    "	call sg_install\n"
    "	movl $4, %edi\n"
    "	call sg_install\n"
    "	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "	movq %rax, 0x401008\n"
    "	xorl %ecx, %ecx\n"
    "	movl $7, %eax\n"
    "	xorl %edx, %edx\n"
    "prog_sig_div:\n"
    "	divl %ecx\n"
    "prog_sig_ud2:\n"
    "	ud2\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "prog_sig_basic_end:\n"
    // A child kills its parent with SIGUSR1 while the parent waits for
    // it; the parent's handler kills the child. With SA_RESTART the wait
    // resumes and reaps the child, without it the wait fails -EINTR.
    "prog_sig_restart:\n"
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	leaq sg_kill_child(%rip), %rax\n"
    "	movq %rax, 0x401100\n"
    "	movq 0x401600, %rax\n"
    "	movq %rax, 0x401108\n"
    "	leaq sg_restorer(%rip), %rax\n"
    "	movq %rax, 0x401110\n"
    "	movq $0, 0x401118\n"
    "	movq $13, %rax\n"
    "	movl $10, %edi\n"
    "	movq $0x401100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	movq $56, %rax\n"
    "	movq $0x111, %rdi\n"  // CLONE_VM, exit signal SIGCHLD
    "	movq $0x402100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 5f\n"
    "	movq %rax, %r14\n"
    "	movq %r14, 0x401030\n"
    "	movq $61, %rax\n"
    "	movq %r14, %rdi\n"
    "	movq $0x401300, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401010\n"
    "	cmpq $-4, %rax\n"
    "	jne 4f\n"
    "	movq $61, %rax\n"
    "	movq %r14, %rdi\n"
    "	movq $0x401300, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    "4:	movq %r14, 0x401020\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    // The child: once the parent holds its pid (the parent's handler
    // kills it by that pid; before, the kill would hit the whole group),
    // let the parent reach its wait, then signal it and sleep.
    "5:	pause\n"
    "	cmpq $0, 0x401030\n"
    "	je 5b\n"
    "	movl $200000, %ecx\n"
    "6:	decl %ecx\n"
    "	jnz 6b\n"
    "	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "7:	movq $34, %rax\n"
    "	syscall\n"
    "	jmp 7b\n"
    "sg_kill_child:\n"
    "	incq 0x401250\n"
    "	movq $62, %rax\n"
    "	movq %r14, %rdi\n"
    "	movl $9, %esi\n"
    "	syscall\n"
    "	ret\n"
    "prog_sig_restart_end:\n"
    // A kill to itself whose frame cannot be written: the flags come from
    // the suite, and 0x401608 asks for the alternate stack first.
    "prog_sig_frame_fail:\n"
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	cmpq $0, 0x401608\n"
    "	je 8f\n"
    "	movq $0x401800, 0x401140\n"
    "	movq $0, 0x401148\n"
    "	movq $2048, 0x401150\n"
    "	movq $131, %rax\n"
    "	movq $0x401140, %rdi\n"
    "	xorl %esi, %esi\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "8:	movl $10, %edi\n"
    "	call sg_install\n"
    "	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "prog_sig_frame_fail_end:\n"
    // FPU registers across a handler that clobbers them and edits its
    // sigcontext: CS 0x30, IF cleared, IOPL 3, and magic1 cleared when
    // 0x401618 says so. 0x401610 says whether AVX is there.
    "prog_sig_fpu:\n"
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	leaq sg_edit(%rip), %rax\n"
    "	movq %rax, 0x401100\n"
    "	movq $0x04000004, 0x401108\n"
    "	leaq sg_restorer(%rip), %rax\n"
    "	movq %rax, 0x401110\n"
    "	movq $0, 0x401118\n"
    "	movq $13, %rax\n"
    "	movl $10, %edi\n"
    "	movq $0x401100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	movdqu 0x401720, %xmm0\n"
    "	cmpq $0, 0x401610\n"
    "	je 9f\n"
    "	vmovdqu 0x401720, %ymm0\n"
    "9:	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "	movdqu %xmm0, 0x401700\n"
    "	cmpq $0, 0x401610\n"
    "	je 10f\n"
    "	vmovdqu %ymm0, 0x401740\n"
    "10:	movl %cs, %eax\n"
    "	movq %rax, 0x401010\n"
    "	pushfq\n"
    "	popq %rax\n"
    "	movq %rax, 0x401018\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "sg_edit:\n"
    "	incq 0x401250\n"
    "	movq (%rdx), %rax\n"
    "	movq %rax, 0x401008\n"
    "	movw $0x30, 184(%rdx)\n"
    "	movq 176(%rdx), %rax\n"
    "	andq $-0x201, %rax\n"
    "	orq $0x3000, %rax\n"
    "	movq %rax, 176(%rdx)\n"
    "	pxor %xmm0, %xmm0\n"
    "	cmpq $0, 0x401610\n"
    "	je 11f\n"
    "	vpxor %ymm0, %ymm0, %ymm0\n"
    "11:	movq 224(%rdx), %rax\n"
    "	movq %rax, 0x401028\n"
    "	cmpq $0, 0x401618\n"
    "	je 12f\n"
    "	movl $0, 464(%rax)\n"
    "12:	ret\n"
    "prog_sig_fpu_end:\n"
    ".popsection\n");

extern "C" const char sg_handler[];

// Where label lands in user memory: the shared code from sg_handler on is
// copied to USER_CODE.
static unsigned long sig_user_addr(const char *label)
{
	return USER_CODE + (unsigned long)(label - sg_handler);
}

// Runs the program at entry in a user task with faults left to the signal
// code; returns its wait status, or a negative errno.
static int run_signal_task(const char *entry, const char *end, void (*prepare)(void))
{
	memset(user_pages, 0, sizeof(user_pages));
	memcpy(user_pages[0], sg_handler, (size_t)(end - sg_handler));
	prepare();
	map_user_pages();
	// kernel_wait leaves the status alone for a zero exit status.
	int status = 0;
	pid_t pid = user_mode_thread(user_task_entry, (void *)sig_user_addr(entry), SIGCHLD);
	if (pid > 0) {
		pid_t got = kernel_wait(pid, &status);
		if (got != pid)
			status = got < 0 ? got : -ESRCH;
	} else {
		status = pid;
	}
	unmap_user_pages();
	return status;
}

static void sig_settings(u64 sa_flags, u64 altstack = 0, u64 avx = 0, u64 zero_magic1 = 0)
{
	u64 *s = (u64 *)(user_pages[1] + (SIG_SETTINGS - USER_DATA));
	s[0] = sa_flags;
	s[1] = altstack;
	s[2] = avx;
	s[3] = zero_magic1;
}

KTEST(x86_user, signal_handlers_get_their_information)
{
	int status = run_signal_task(prog_sig_basic, prog_sig_basic_end, [] { sig_settings(0); });
	KT_EXPECT_EQ(status, 0);
	KT_EXPECT_EQ((long)user_word(0x401000), 0l);  // rt_sigaction
	KT_EXPECT_EQ((long)user_word(0x401008), 0l);  // kill, after its handler ran
	static const struct {
		int sig;
		int code;
		unsigned long addr;
	} cases[] = {
		{SIGUSR1, SI_USER, 0},
		{SIGFPE, FPE_INTDIV, sig_user_addr(prog_sig_div)},
		{SIGILL, ILL_ILLOPN, sig_user_addr(prog_sig_ud2)},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(user_word(SIG_COUNT(c.sig)), 1ul);
		KT_EXPECT_EQ((int)user_word32(SIG_REC(c.sig)), c.sig);
		KT_EXPECT_EQ((int)user_word32(SIG_REC(c.sig) + 4), c.code);
		if (c.addr)
			KT_EXPECT_EQ(user_word(SIG_REC(c.sig) + 8), c.addr);
		// Entered as after a call: sp + 8 is 16-byte aligned.
		KT_EXPECT_EQ(user_word(SIG_REC(c.sig) + 16), 0ul);
		KT_EXPECT_EQ(user_word(SIG_REC(c.sig) + 24), fpu_xsave_enabled() ? 7ul : 6ul);
	}
}

KTEST(x86_user, interrupted_wait_restarts_only_with_sa_restart)
{
	static const struct {
		u64 flags;
		bool restarted;
	} cases[] = {{0x14000000, true}, {0x04000000, false}};  // SA_RESTORER with and without SA_RESTART
	for (const auto &c : cases) {
		static u64 flags;
		flags = c.flags;
		int status = run_signal_task(prog_sig_restart, prog_sig_restart_end, [] { sig_settings(flags); });
		KT_EXPECT_EQ(status, 0);
		KT_EXPECT_EQ(user_word(SIG_COUNT(SIGUSR1)), 1ul);
		long child = (long)user_word(0x401020);
		KT_EXPECT(child > 0);
		if (c.restarted) {
			KT_EXPECT_EQ((long)user_word(0x401010), child);
		} else {
			KT_EXPECT_EQ((long)user_word(0x401010), (long)-EINTR);
			KT_EXPECT_EQ((long)user_word(0x401018), child);
		}
		KT_EXPECT_EQ(user_word32(0x401300), (u32)SIGKILL);  // the child's wait status
	}
}

// A frame that cannot be written kills the program with SIGSEGV: a
// handler without a restorer, or an alternate stack too small for the
// frame (with the FP area of -cpu max).
KTEST(x86_user, unwritable_frames_kill_with_sigsegv)
{
	bool big_fp = fpu_user_cfg.max_size + 440 + 64 > 2048;
	static const struct {
		u64 flags;
		u64 altstack;
		bool dies;
	} cases[] = {
		{0x00000004, 0, true},	       // SA_SIGINFO without SA_RESTORER
		{0x0c000004, 1, true},	       // SA_ONSTACK on 2048 bytes
		{0x04000004, 1, false},	       // the same stack configured but not asked for
	};
	for (const auto &c : cases) {
		static u64 flags, alt;
		flags = c.flags;
		alt = c.altstack;
		int status = run_signal_task(prog_sig_frame_fail, prog_sig_frame_fail_end,
					     [] { sig_settings(flags, alt); });
		bool dies = c.dies && (c.altstack == 0 || big_fp);
		KT_EXPECT_EQ(status, dies ? SIGSEGV : 0);
		if (c.altstack)
			KT_EXPECT_EQ((long)user_word(0x401000), 0l);
		KT_EXPECT_EQ(user_word(SIG_COUNT(SIGUSR1)), dies ? 0ul : 1ul);
	}
}

// FPU registers survive a handler that clobbers them; the handler's edits
// of CS, IF and IOPL are sanitised, and an image whose magic1 it cleared
// restores x87 and SSE only.
KTEST(x86_user, sigreturn_restores_fpu_and_sanitises_the_context)
{
	static const bool zero_magic[] = {false, true};
	static bool avx;
	avx = fpu_user_cfg.max_features & 0x4;
	for (bool zm : zero_magic) {
		static bool zero;
		zero = zm;
		int status = run_signal_task(prog_sig_fpu, prog_sig_fpu_end, [] {
			sig_settings(0, 0, avx, zero);
			for (int i = 0; i < 32; i++)
				user_pages[1][0x720 + i] = (u8)(0xa0 + i);
		});
		KT_EXPECT_EQ(status, 0);
		KT_EXPECT_EQ(user_word(0x401250), 1ul);
		KT_EXPECT_EQ(user_word(0x401028) & 63, 0ul);  // the FP area is 64-byte aligned
		KT_EXPECT_EQ(user_word(0x401010), (u64)__USER_CS);
		u64 flags = user_word(0x401018);
		KT_EXPECT(flags & 0x200);
		KT_EXPECT_EQ(flags & 0x3000, 0ul);
		KT_EXPECT_EQ(memcmp(user_pages[1] + 0x700, user_pages[1] + 0x720, 16), 0);
		if (avx) {
			u8 zeros[16] = {};
			// The upper half of ymm0 comes back only from a full image.
			KT_EXPECT_EQ(memcmp(user_pages[1] + 0x750, zm ? zeros : user_pages[1] + 0x730, 16), 0);
		}
	}
}

// ---- the signal system calls' argument checks ----
//
// A program that runs a table of system calls from the data page: each
// 48-byte entry is the number, four arguments and the slot for the
// result; a number of -1 ends the table. Argument records live at
// 0x401800 and up.
extern "C" const char prog_sig_calls[], prog_sig_calls_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_sig_calls:\n"
    "	movq $0x401100, %rbx\n"
    "1:	movq (%rbx), %rax\n"
    "	cmpq $-1, %rax\n"
    "	je 2f\n"
    "	movq 8(%rbx), %rdi\n"
    "	movq 16(%rbx), %rsi\n"
    "	movq 24(%rbx), %rdx\n"
    "	movq 32(%rbx), %r10\n"
    "	syscall\n"
    "	movq %rax, 40(%rbx)\n"
    "	addq $48, %rbx\n"
    "	jmp 1b\n"
    "2:	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "prog_sig_calls_end:\n"
    ".popsection\n");

namespace {
struct sig_call {
	const char *what;
	long nr, a0, a1, a2, a3;
	long expect;
};

constexpr long ACT = 0x401800, OLD = 0x401840, SS = 0x401880, OSS = 0x4018c0, SET = 0x401900, TS0 = 0x401910,
	       TSNEG = 0x401920, INFO0 = 0x401940, INFO_BIG = 0x4019c0, STATE = 0x401a40;

const sig_call sig_calls[] = {
	{"rt_sigaction set size 4", 13, SIGUSR1, 0, OLD, 4, -EINVAL},
	{"rt_sigaction handler for SIGKILL", 13, SIGKILL, ACT, 0, 8, -EINVAL},
	{"rt_sigaction reads SIGKILL's action", 13, SIGKILL, 0, OLD, 8, 0},
	{"rt_sigaction signal 0", 13, 0, 0, OLD, 8, -EINVAL},
	{"rt_sigaction signal 65", 13, 65, 0, OLD, 8, -EINVAL},
	{"rt_sigaction with an unknown flag bit", 13, SIGUSR2, ACT, 0, 8, 0},
	{"rt_sigaction reads it back", 13, SIGUSR2, 0, OLD, 8, 0},
	{"sigaltstack mode 3", 131, SS, 0, 0, 0, -EINVAL},
	{"sigaltstack of 2047 bytes", 131, SS + 24, 0, 0, 0, -ENOMEM},
	{"sigaltstack disabled with a size", 131, SS + 48, 0, 0, 0, 0},
	{"sigaltstack reads it back", 131, 0, OSS, 0, 0, 0},
	{"rt_sigprocmask with an unknown how", 14, 3, SET, 0, 8, -EINVAL},
	{"rt_sigprocmask set size 4", 14, SIG_BLOCK, SET, 0, 4, -EINVAL},
	{"rt_sigpending size 9", 127, STATE, 9, 0, 0, -EINVAL},
	{"rt_sigpending size 0", 127, STATE, 0, 0, 0, 0},
	{"rt_sigsuspend set size 4", 130, SET, 4, 0, 0, -EINVAL},
	{"rt_sigtimedwait zero timeout", 128, SET, 0, TS0, 8, -EAGAIN},
	{"rt_sigtimedwait nanoseconds -1", 128, SET, 0, TSNEG, 8, -EINVAL},
	{"rt_sigqueueinfo code 0 to another process", 129, 1, SIGUSR1, INFO0, 0, -EPERM},
	{"rt_sigqueueinfo unknown code, expansion set", 129, 1, SIGUSR1, INFO_BIG, 0, -E2BIG},
	{"rt_tgsigqueueinfo tid 0", 297, 1, 0, SIGUSR1, INFO0, -EINVAL},
	{"kill pid INT_MIN", 62, -2147483647L - 1, 0, 0, 0, -ESRCH},
	{"kill signal 65", 62, 1, 65, 0, 0, -EINVAL},
	{"tkill tid 0", 200, 0, SIGUSR1, 0, 0, -EINVAL},
	{"tgkill tgid 0", 234, 0, 1, SIGUSR1, 0, -EINVAL},
	{"pidfd_send_signal flags 1", 424, 0, SIGUSR1, 0, 1, -EINVAL},
	{"pidfd_send_signal on a plain descriptor", 424, 0, SIGUSR1, 0, 0, -EBADF},
	{"restart_syscall with nothing to restart", 219, 0, 0, 0, 0, -EINTR},
	{"kill -1 with signal 0 checks every other process", 62, -1, 0, 0, 0, 0},
};

void put_u64(unsigned long addr, u64 v)
{
	memcpy(user_pages[1] + (addr - USER_DATA), &v, sizeof(v));
}

void put_u32(unsigned long addr, u32 v)
{
	memcpy(user_pages[1] + (addr - USER_DATA), &v, sizeof(v));
}

void prepare_sig_calls()
{
	unsigned long e = 0x401100;
	for (const auto &c : sig_calls) {
		const long words[] = {c.nr, c.a0, c.a1, c.a2, c.a3, 0x5a5a};
		for (int i = 0; i < 6; i++)
			put_u64(e + 8 * i, (u64)words[i]);
		e += 48;
	}
	put_u64(e, (u64)-1);
	// An action with a flag bit outside the accepted set (0x100).
	put_u64(ACT, 0x400000);
	put_u64(ACT + 8, 0x04000104);
	put_u64(ACT + 16, 0x400000);
	// Alternate stacks: mode 3; 2047 bytes; disabled with a size.
	put_u64(SS, 0x401800);
	put_u32(SS + 8, 3);
	put_u64(SS + 16, 4096);
	put_u64(SS + 24, 0x401800);
	put_u32(SS + 32, 0);
	put_u64(SS + 40, 2047);
	put_u64(SS + 48, 0x401800);
	put_u32(SS + 56, SS_DISABLE);
	put_u64(SS + 64, 1234);
	put_u64(SET, 1UL << (SIGUSR1 - 1));
	put_u64(TSNEG, 0);
	put_u64(TSNEG + 8, (u64)-1);
	put_u32(INFO0, SIGUSR1);
	put_u32(INFO0 + 8, 0);
	put_u32(INFO_BIG, SIGUSR1);
	put_u32(INFO_BIG + 8, 0x1000);
	user_pages[1][INFO_BIG - USER_DATA + 100] = 1;
	memset(user_pages[1] + (STATE - USER_DATA), 0xee, 16);
}
} // namespace

KTEST(x86_user, signal_calls_check_their_arguments)
{
	int status = run_signal_task(prog_sig_calls, prog_sig_calls_end, prepare_sig_calls);
	KT_EXPECT_EQ(status, 0);
	unsigned long e = 0x401100;
	for (const auto &c : sig_calls) {
		long got = (long)user_word(e + 40);
		if (got != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld != %ld", c.what, got, c.expect);
		e += 48;
	}
	// The unknown flag bit reads back cleared.
	KT_EXPECT_EQ(user_word(OLD + 8), 0x04000004ul);
	// A disabled stack keeps no size.
	KT_EXPECT_EQ(user_word(OSS + 16), 0ul);
	KT_EXPECT_EQ(user_word32(OSS + 8), (u32)SS_DISABLE);
	// Size 0 writes nothing.
	KT_EXPECT_EQ(user_word(STATE), 0xeeeeeeeeeeeeeeeeul);
}

// ---- the cost of a handled signal ----
//
// 100 kills to itself, each delivered to an empty handler and returned
// from through rt_sigreturn, timed with RDTSC in user mode; 0x401610 asks
// for the AVX registers to be dirtied before each kill.
extern "C" const char prog_sig_loop[], prog_sig_loop_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_sig_loop:\n"
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	leaq sg_empty(%rip), %rax\n"
    "	movq %rax, 0x401100\n"
    "	movq $0x04000004, 0x401108\n"
    "	leaq sg_restorer(%rip), %rax\n"
    "	movq %rax, 0x401110\n"
    "	movq $0, 0x401118\n"
    "	movq $13, %rax\n"
    "	movl $10, %edi\n"
    "	movq $0x401100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	lfence\n"
    "	rdtsc\n"
    "	shlq $32, %rdx\n"
    "	orq %rax, %rdx\n"
    "	movq %rdx, %r12\n"
    "	movl $100, %r13d\n"
    "1:	cmpq $0, 0x401610\n"
    "	je 2f\n"
    "	vmovdqu 0x401720, %ymm0\n"
    "2:	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "	decl %r13d\n"
    "	jnz 1b\n"
    "	lfence\n"
    "	rdtsc\n"
    "	shlq $32, %rdx\n"
    "	orq %rax, %rdx\n"
    "	subq %r12, %rdx\n"
    "	movq %rdx, 0x401000\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "sg_empty:\n"
    "	ret\n"
    "prog_sig_loop_end:\n"
    ".popsection\n");

// Prints the cost of one kill, delivery and sigreturn of a handled signal
// (TSC ticks, and nanoseconds, which are instructions under -icount
// shift=0), with the AVX state clean and in use; no figure is checked.
KTEST(x86_user, signal_round_trip_cost)
{
	static bool avx_cases[] = {false, true};
	for (bool dirty : avx_cases) {
		if (dirty && !(fpu_user_cfg.max_features & 0x4))
			continue;
		static bool d;
		d = dirty;
		int status = run_signal_task(prog_sig_loop, prog_sig_loop_end, [] { sig_settings(0, 0, d); });
		KT_EXPECT_EQ(status, 0);
		unsigned long long ticks = user_word(0x401000) / 100;
		unsigned long long ns = tsc_khz ? ticks * 1000000ULL / tsc_khz : 0;
		printk("    # x86_user: %llu TSC ticks (%llu ns) per handled signal, AVX state %s\n", ticks, ns,
		       dirty ? "in use" : "clean");
	}
}

// ---- job control and waiting for signals ----
//
// A CLONE_VM child that pauses for ever is stopped, continued and killed
// by its parent, which reports each change through wait4; then the parent
// takes a blocked signal it sent itself with rt_sigtimedwait.
extern "C" const char prog_sig_jobctl[], prog_sig_jobctl_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_sig_jobctl:\n"
    "	movq $56, %rax\n"
    "	movq $0x111, %rdi\n"  // CLONE_VM, exit signal SIGCHLD
    "	movq $0x402100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 9f\n"
    "	movq %rax, %r14\n"
    "	movq %rax, 0x401000\n"
    // SIGSTOP, then wait for the stop.
    "	movq $62, %rax\n"
    "	movq %r14, %rdi\n"
    "	movl $19, %esi\n"
    "	syscall\n"
    "	movq $61, %rax\n"
    "	movq %r14, %rdi\n"
    "	movq $0x401300, %rsi\n"
    "	movl $2, %edx\n"  // WUNTRACED
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401008\n"
    "	movl 0x401300, %eax\n"
    "	movq %rax, 0x401010\n"
    // SIGCONT, then wait for the continuation.
    "	movq $62, %rax\n"
    "	movq %r14, %rdi\n"
    "	movl $18, %esi\n"
    "	syscall\n"
    "	movq $61, %rax\n"
    "	movq %r14, %rdi\n"
    "	movq $0x401300, %rsi\n"
    "	movl $8, %edx\n"  // WCONTINUED
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    "	movl 0x401300, %eax\n"
    "	movq %rax, 0x401020\n"
    // SIGKILL, then reap.
    "	movq $62, %rax\n"
    "	movq %r14, %rdi\n"
    "	movl $9, %esi\n"
    "	syscall\n"
    "	movq $61, %rax\n"
    "	movq %r14, %rdi\n"
    "	movq $0x401300, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401028\n"
    "	movl 0x401300, %eax\n"
    "	movq %rax, 0x401030\n"
    // Block SIGUSR2, send it to itself with rt_sigqueueinfo and take it
    // with rt_sigtimedwait.
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	movq $0x800, 0x401800\n"
    "	movq $14, %rax\n"
    "	xorl %edi, %edi\n"  // SIG_BLOCK
    "	movq $0x401800, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	movl $12, 0x401880\n"
    "	movl $-1, 0x401888\n"  // SI_QUEUE
    "	movl $4242, 0x401898\n"  // si_value
    "	movq $129, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $12, %esi\n"
    "	movq $0x401880, %rdx\n"
    "	syscall\n"
    "	movq %rax, 0x401038\n"
    "	movq $128, %rax\n"
    "	movq $0x401800, %rdi\n"
    "	movq $0x401900, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	movq %rax, 0x401040\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "9:	movq $34, %rax\n"
    "	syscall\n"
    "	jmp 9b\n"
    "prog_sig_jobctl_end:\n"
    ".popsection\n");

KTEST(x86_user, stop_continue_kill_and_sigtimedwait)
{
	int status = run_signal_task(prog_sig_jobctl, prog_sig_jobctl_end, [] {
		memset(user_pages[1] + 0x900, 0xee, 128);
	});
	KT_EXPECT_EQ(status, 0);
	long child = (long)user_word(0x401000);
	KT_EXPECT(child > 0);
	static const struct {
		unsigned long ret, status;
		u32 expect;
	} waits[] = {
		{0x401008, 0x401010, 0x137f},  // stopped by SIGSTOP
		{0x401018, 0x401020, 0xffff},  // continued
		{0x401028, 0x401030, SIGKILL},
	};
	for (const auto &w : waits) {
		KT_EXPECT_EQ((long)user_word(w.ret), child);
		KT_EXPECT_EQ((u32)user_word(w.status), w.expect);
	}
	KT_EXPECT_EQ((long)user_word(0x401038), 0l);
	KT_EXPECT_EQ((long)user_word(0x401040), (long)SIGUSR2);
	KT_EXPECT_EQ(user_word32(0x401900), (u32)SIGUSR2);
	KT_EXPECT_EQ((int)user_word32(0x401908), SI_QUEUE);
	KT_EXPECT_EQ(user_word32(0x401918), 4242u);
	// The expansion area comes back cleared.
	for (int i = 48; i < 128; i++)
		KT_EXPECT_EQ(user_pages[1][0x900 + i], 0);
}

// ---- the legacy 32-bit mask calls ----
extern "C" const char prog_sig_compat[], prog_sig_compat_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_sig_compat:\n"
    "	pushq $0x23\n"
    "	leaq 2f(%rip), %rax\n"
    "	pushq %rax\n"
    "	lretq\n"
    ".code32\n"
    // Block everything, then SIG_SETMASK 0 through the 4-byte call.
    "2:	movl $175, %eax\n"
    "	movl $2, %ebx\n"
    "	movl $0x401800, %ecx\n"
    "	xorl %edx, %edx\n"
    "	movl $8, %esi\n"
    "	int $0x80\n"
    "	movl %eax, 0x401000\n"
    "	movl $126, %eax\n"
    "	movl $2, %ebx\n"
    "	movl $0x401810, %ecx\n"
    "	movl $0x401814, %edx\n"
    "	int $0x80\n"
    "	movl %eax, 0x401004\n"
    "	movl $175, %eax\n"
    "	xorl %ebx, %ebx\n"
    "	xorl %ecx, %ecx\n"
    "	movl $0x401820, %edx\n"
    "	movl $8, %esi\n"
    "	int $0x80\n"
    "	movl %eax, 0x401008\n"
    // ssetmask(-1), then sgetmask and the whole set.
    "	movl $69, %eax\n"
    "	movl $-1, %ebx\n"
    "	int $0x80\n"
    "	movl %eax, 0x40100c\n"
    "	movl $68, %eax\n"
    "	int $0x80\n"
    "	movl %eax, 0x401010\n"
    "	movl $175, %eax\n"
    "	xorl %ebx, %ebx\n"
    "	xorl %ecx, %ecx\n"
    "	movl $0x401828, %edx\n"
    "	movl $8, %esi\n"
    "	int $0x80\n"
    "	movl %eax, 0x401014\n"
    "	movl $252, %eax\n"
    "	xorl %ebx, %ebx\n"
    "	int $0x80\n"
    ".code64\n"
    "prog_sig_compat_end:\n"
    ".popsection\n");

// The 4-byte sigprocmask leaves signals 33..64 alone; ssetmask's int is
// sign-extended over them; SIGKILL and SIGSTOP are never blocked.
KTEST(x86_user, legacy_mask_calls_from_compat_mode)
{
	int status = run_signal_task(prog_sig_compat, prog_sig_compat_end, [] {
		memset(user_pages[1] + 0x800, 0xff, 8);
		memset(user_pages[1] + 0x810, 0, 4);
	});
	KT_EXPECT_EQ(status, 0);
	const u64 all = ~0UL & ~((1UL << (SIGKILL - 1)) | (1UL << (SIGSTOP - 1)));
	for (unsigned long slot = 0x401000; slot < 0x401018; slot += 4)
		if (slot != 0x40100c && slot != 0x401010)
			KT_EXPECT_EQ((int)user_word32(slot), 0);
	KT_EXPECT_EQ(user_word32(0x401814), (u32)all);	     // the old word
	KT_EXPECT_EQ(user_word(0x401820), all & ~0xffffffffUL);  // 33..64 kept
	KT_EXPECT_EQ((int)user_word32(0x40100c), 0);	     // ssetmask's previous word
	KT_EXPECT_EQ(user_word32(0x401010), (u32)all);
	KT_EXPECT_EQ(user_word(0x401828), all);
}

// ---- sigsuspend ----
//
// SIGUSR1 is blocked and sent to itself; rt_sigsuspend with an empty mask
// runs the handler and fails -EINTR, and the blocked mask is back as it
// was before the call once the handler has returned.
extern "C" const char prog_sig_suspend[], prog_sig_suspend_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_sig_suspend:\n"
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	movl $10, %edi\n"
    "	call sg_install\n"
    "	movq $0x200, 0x401800\n"
    "	movq $14, %rax\n"
    "	xorl %edi, %edi\n"
    "	movq $0x401800, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movq 0x401200 + 80, %rax\n"
    "	movq %rax, 0x401008\n"  // handler count while blocked
    "	movq $0, 0x401810\n"
    "	movq $130, %rax\n"
    "	movq $0x401810, %rdi\n"
    "	movq $8, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401010\n"
    "	movq $14, %rax\n"
    "	xorl %edi, %edi\n"
    "	xorl %esi, %esi\n"
    "	movq $0x401820, %rdx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "prog_sig_suspend_end:\n"
    ".popsection\n");

KTEST(x86_user, sigsuspend_runs_the_handler_and_restores_the_mask)
{
	int status = run_signal_task(prog_sig_suspend, prog_sig_suspend_end, [] { sig_settings(0); });
	KT_EXPECT_EQ(status, 0);
	KT_EXPECT_EQ((long)user_word(0x401000), 0l);
	KT_EXPECT_EQ(user_word(0x401008), 0ul);	 // blocked: not delivered yet
	KT_EXPECT_EQ((long)user_word(0x401010), (long)-EINTR);
	KT_EXPECT_EQ(user_word(SIG_COUNT(SIGUSR1)), 1ul);
	KT_EXPECT_EQ(user_word(0x401820), 1ul << (SIGUSR1 - 1));
}

// ---- exit_group with other threads ----
//
// A CLONE_THREAD sibling spins in user mode for ever; the leader's
// exit_group must take it down for the group to end.
extern "C" const char prog_sig_group_exit[], prog_sig_group_exit_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_sig_group_exit:\n"
    "	movq $56, %rax\n"
    "	movq $0x10900, %rdi\n"  // CLONE_VM | CLONE_SIGHAND | CLONE_THREAD
    "	movq $0x402100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 2f\n"
    "	movq %rax, 0x401000\n"
    "	movl $100000, %ecx\n"
    "1:	decl %ecx\n"
    "	jnz 1b\n"
    "	movq $231, %rax\n"
    "	movl $5, %edi\n"
    "	syscall\n"
    "2:	incq 0x401008\n"
    "	jmp 2b\n"
    "prog_sig_group_exit_end:\n"
    ".popsection\n");

KTEST(x86_user, exit_group_kills_the_other_threads)
{
	int status = run_signal_task(prog_sig_group_exit, prog_sig_group_exit_end, [] {});
	KT_EXPECT_EQ(status, 5 << 8);
	KT_EXPECT((long)user_word(0x401000) > 0);
}

// ---- the alternate stack and one-shot handlers ----
//
// A SA_ONSTACK | SA_RESETHAND handler runs on a 4096-byte alternate stack
// (the last user page), sees it reported as in use and cannot change it;
// the second SIGUSR1 takes the default action and ends the program.
extern "C" const char prog_sig_altstack[], prog_sig_altstack_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    "prog_sig_altstack:\n"
    "	movq $218, %rax\n"
    "	movq $0x401f00, %rdi\n"
    "	syscall\n"
    "	movq %rax, %r15\n"
    "	movabsq $0x7fffffffe000, %rax\n"
    "	movq %rax, 0x401140\n"
    "	movq $0, 0x401148\n"
    "	movq $4096, 0x401150\n"
    "	movq $131, %rax\n"
    "	movq $0x401140, %rdi\n"
    "	xorl %esi, %esi\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	leaq sg_alt(%rip), %rax\n"
    "	movq %rax, 0x401100\n"
    "	movq $0x8c000004, %rax\n"  // SA_RESETHAND | SA_ONSTACK | SA_RESTORER | SA_SIGINFO
    "	movq %rax, 0x401108\n"
    "	leaq sg_restorer(%rip), %rax\n"
    "	movq %rax, 0x401110\n"
    "	movq $0, 0x401118\n"
    "	movq $13, %rax\n"
    "	movl $10, %edi\n"
    "	movq $0x401100, %rsi\n"
    "	xorl %edx, %edx\n"
    "	movq $8, %r10\n"
    "	syscall\n"
    "	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "	movq %rax, 0x401008\n"
    "	movq $62, %rax\n"
    "	movq %r15, %rdi\n"
    "	movl $10, %esi\n"
    "	syscall\n"
    "	movq $231, %rax\n"
    "	xorl %edi, %edi\n"
    "	syscall\n"
    "sg_alt:\n"
    "	incq 0x401250\n"
    "	movq %rsp, 0x401010\n"
    "	movq $131, %rax\n"
    "	xorl %edi, %edi\n"
    "	movq $0x401180, %rsi\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    "	movq $131, %rax\n"
    "	movq $0x401140, %rdi\n"
    "	xorl %esi, %esi\n"
    "	syscall\n"
    "	movq %rax, 0x401020\n"
    "	ret\n"
    "prog_sig_altstack_end:\n"
    ".popsection\n");

KTEST(x86_user, handler_on_the_alternate_stack_runs_once)
{
	int status = run_signal_task(prog_sig_altstack, prog_sig_altstack_end, [] {});
	KT_EXPECT_EQ(status, SIGUSR1);
	KT_EXPECT_EQ((long)user_word(0x401000), 0l);
	KT_EXPECT_EQ((long)user_word(0x401008), 0l);
	KT_EXPECT_EQ(user_word(0x401250), 1ul);
	unsigned long sp = user_word(0x401010);
	KT_EXPECT(sp > 0x7fffffffe000UL && sp < 0x7ffffffff000UL);
	KT_EXPECT_EQ((long)user_word(0x401018), 0l);
	KT_EXPECT_EQ(user_word32(0x401188), (u32)SS_ONSTACK);
	KT_EXPECT_EQ((long)user_word(0x401020), (long)-EPERM);
}

// ---- futexes and restartable sequences ----

#include <orvek/cpumask.h>

extern "C" const char prog_futex_threads[], prog_futex_threads_end[], prog_rseq[], prog_rseq_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    // The leader waits on the private word at 0x401100 while a CLONE_VM
    // thread sets it to 1 and wakes it; both leave with 3.
    "prog_futex_threads:\n"
    "	movq $56, %rax\n"
    "	movq $0x10900, %rdi\n"  // VM|SIGHAND|THREAD
    "	movq $0x402800, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 2f\n"
    "	movq $202, %rax\n"
    "	movq $0x401100, %rdi\n"
    "	movl $128, %esi\n"  // FUTEX_WAIT | FUTEX_PRIVATE_FLAG
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movl 0x401100, %eax\n"
    "	movq %rax, 0x401008\n"
    "	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "2:	movl $1, 0x401100\n"
    "	movq $202, %rax\n"
    "	movq $0x401100, %rdi\n"
    "	movl $129, %esi\n"  // FUTEX_WAKE | FUTEX_PRIVATE_FLAG
    "	movl $1, %edx\n"
    "	syscall\n"
    "	movq %rax, 0x401010\n"
    "	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "prog_futex_threads_end:\n"
    // rseq: register the area at 0x401200 (twice more, refused), start a
    // CLONE_VM peer that keeps yielding, yield inside a critical section
    // until the peer has run (on one CPU the switch to it is a preemption of
// the section), then unregister.
    "prog_rseq:\n"
    "	movq $334, %rax\n"
    "	movq $0x401200, %rdi\n"
    "	movl $32, %esi\n"
    "	xorl %edx, %edx\n"
    "	movl $0x53053053, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movl 0x401200, %eax\n"
    "	movq %rax, 0x401008\n"
    "	movl 0x401204, %eax\n"
    "	movq %rax, 0x401010\n"
    "	movq $334, %rax\n"
    "	movq $0x401200, %rdi\n"
    "	movl $32, %esi\n"
    "	xorl %edx, %edx\n"
    "	movl $0x53053053, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401018\n"
    "	movq $334, %rax\n"
    "	movq $0x401200, %rdi\n"
    "	movl $32, %esi\n"
    "	xorl %edx, %edx\n"
    "	movl $0x53053054, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401020\n"
    "	movq $56, %rax\n"
    "	movq $0x10900, %rdi\n"
    "	movq $0x402800, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 9f\n"
    // The descriptor at 0x401240: section [5, 6), abort at 7.
    "	leaq 5f(%rip), %rax\n"
    "	movq %rax, 0x401248\n"
    "	leaq 6f(%rip), %rcx\n"
    "	subq %rax, %rcx\n"
    "	movq %rcx, 0x401250\n"
    "	leaq 7f(%rip), %rax\n"
    "	movq %rax, 0x401258\n"
    "	movq $0x401240, %rax\n"
    "	movq %rax, 0x401208\n"
    "5:	movl $1, 0x401308\n"
    "	movq $24, %rax\n"
    "	syscall\n"
    "	cmpl $0, 0x401304\n"
    "	je 5b\n"
    "	movq $1, 0x401028\n"
    "6:	jmp 8f\n"
    "	.long 0x53053053\n"
    "7:	movq $2, 0x401028\n"
    "8:	movq 0x401208, %rax\n"
    "	movq %rax, 0x401030\n"
    "	movq $334, %rax\n"
    "	movq $0x401200, %rdi\n"
    "	movl $32, %esi\n"
    "	movl $1, %edx\n"
    "	movl $0x53053053, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401038\n"
    "	movl 0x401200, %eax\n"
    "	movq %rax, 0x401040\n"
    "	movl 0x401204, %eax\n"
    "	movq %rax, 0x401048\n"
    "	movl $1, 0x401300\n"
    "	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    // The peer first waits until the leader is inside its section, so
    // that it runs there only by preempting it.
    "9:	cmpl $0, 0x401308\n"
    "	jne 4f\n"
    "	movq $24, %rax\n"
    "	syscall\n"
    "	jmp 9b\n"
    "4:	movl $1, 0x401304\n"
    "	movq $24, %rax\n"
    "	syscall\n"
    "	cmpl $0, 0x401300\n"
    "	je 4b\n"
    "	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "prog_rseq_end:\n"
    ".popsection\n");

// A wake-up between two threads of one address space: either the leader
// slept and was woken (0, one woken) or the word had already changed
// (-EAGAIN, nobody to wake).
KTEST(x86_user, futex_wait_wake_between_threads)
{
	int status = run_in_task(prog_futex_threads, prog_futex_threads_end);
	KT_EXPECT_EQ(task_fault.trapnr, 0);
	KT_EXPECT_EQ(status, 3 << 8);
	long waited = (long)user_word(0x401000), woken = (long)user_word(0x401010);
	KT_EXPECT((waited == 0 && woken == 1) || (waited == -EAGAIN && woken == 0));
	KT_EXPECT_EQ(user_word(0x401008), 1ul);
}

// Registration writes the CPU number before the first return; a second
// registration is refused; a thread switched away inside its critical
// section resumes at the abort address with the descriptor pointer
// cleared; unregistration resets the CPU fields. The section is
// interrupted by a switch on one CPU; with more, the peer may run beside
// it and the section may commit, and no migration is forced.
// A section that ends only once its CLONE_VM peer has run: the suite and
// so the programs it starts are kept on this CPU, where the peer runs only
// by preempting the section, which is what makes the descriptor checked
// on the way back.
struct pinned_here {
	struct cpumask saved;
	pinned_here()
	{
		cpumask_copy(&saved, current->cpus_ptr);
		set_cpus_allowed_ptr(current, cpumask_of(raw_smp_processor_id()));
	}
	~pinned_here() { set_cpus_allowed_ptr(current, &saved); }
};

KTEST(x86_user, rseq_registration_and_abort)
{
	pinned_here pin;
	// Stale CPU fields and a stale descriptor pointer: registration clears
	// the pointer and its return to user mode stores the CPU number.
	int status = run_in_task(prog_rseq, prog_rseq_end, [] {
		*(u32 *)(user_pages[1] + 0x200) = 0xaaaa;
		*(u32 *)(user_pages[1] + 0x204) = 0xbbbb;
		*(u64 *)(user_pages[1] + 0x208) = 0x401240;
	});
	KT_EXPECT_EQ(task_fault.trapnr, 0);
	KT_EXPECT_EQ(status, 3 << 8);
	static const struct {
		unsigned long slot;
		long expect;
	} results[] = {
		{0x401000, 0}, {0x401018, -EBUSY}, {0x401020, -EPERM}, {0x401030, 0},
		{0x401038, 0}, {0x401040, 0},	   {0x401048, 0xffffffffL},
	};
	for (const auto &r : results)
		KT_EXPECT_EQ((long)user_word(r.slot), r.expect);
	if (num_online_cpus() == 1)
		KT_EXPECT_EQ(user_word(0x401028), 2ul);
	else
		KT_EXPECT(user_word(0x401028) == 1 || user_word(0x401028) == 2);
	KT_EXPECT(user_word(0x401008) < nr_cpu_ids);
	KT_EXPECT_EQ(user_word(0x401010), user_word(0x401008));
}

extern "C" const char prog_rseq_bad[], prog_rseq_bad_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    // rseq with a descriptor built from parameters: the signature given at
    // registration (0x401410), version (0x401400), flags (0x401404) and,
    // when 0x401408 is set, an abort address inside the section. The
    // section yields until a CLONE_VM peer has run, as prog_rseq does.
    "prog_rseq_bad:\n"
    "	movq $334, %rax\n"
    "	movq $0x401200, %rdi\n"
    "	movl $32, %esi\n"
    "	xorl %edx, %edx\n"
    "	movl 0x401410, %r10d\n"
    "	syscall\n"
    "	movq %rax, 0x401000\n"
    "	movq $56, %rax\n"
    "	movq $0x10900, %rdi\n"
    "	movq $0x402800, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	xorl %r8d, %r8d\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 9f\n"
    "	leaq 5f(%rip), %rax\n"
    "	movq %rax, 0x401248\n"
    "	leaq 6f(%rip), %rcx\n"
    "	subq %rax, %rcx\n"
    "	movq %rcx, 0x401250\n"
    "	leaq 7f(%rip), %rax\n"
    "	cmpq $0, 0x401408\n"
    "	je 1f\n"
    "	leaq 5f+1(%rip), %rax\n"
    "1:	movq %rax, 0x401258\n"
    "	movl 0x401400, %eax\n"
    "	movl %eax, 0x401240\n"
    "	movl 0x401404, %eax\n"
    "	movl %eax, 0x401244\n"
    "	movq $0x401240, %rax\n"
    "	movq %rax, 0x401208\n"
    "5:	movl $1, 0x401308\n"
    "	movq $24, %rax\n"
    "	syscall\n"
    "	cmpl $0, 0x401304\n"
    "	je 5b\n"
    "	movq $1, 0x401028\n"
    "6:	jmp 8f\n"
    "	.long 0x53053053\n"
    "7:	movq $2, 0x401028\n"
    "8:	movl $1, 0x401300\n"
    "	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    // The peer gives up after 1000 yields: a leader killed by the
    // refresh never releases it.
    // It first waits until the leader is inside its section, so that it
    // runs there only by preempting it.
    "9:	movl $1000, %ebx\n"
    "4:	cmpl $0, 0x401308\n"
    "	jne 1f\n"
    "	movq $24, %rax\n"
    "	syscall\n"
    "	decl %ebx\n"
    "	jnz 4b\n"
    "1:	movl $1000, %ebx\n"
    "2:	movl $1, 0x401304\n"
    "	movq $24, %rax\n"
    "	syscall\n"
    "	cmpl $0, 0x401300\n"
    "	jne 3f\n"
    "	decl %ebx\n"
    "	jnz 2b\n"
    "3:	movq $60, %rax\n"
    "	movl $3, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "prog_rseq_bad_end:\n"
    ".popsection\n");

// A descriptor the refresh cannot accept kills the thread group with
// SIGSEGV; the same program with a sound descriptor aborts the section
// and exits normally.
KTEST(x86_user, rseq_bad_descriptors_kill_with_sigsegv)
{
	static const struct {
		const char *name;
		u32 sig;
		u32 version;
		u32 flags;
		u64 abort_inside;
		int status;
	} cases[] = {
		{"sound descriptor", 0x53053053, 0, 0, 0, 3 << 8},
		{"version 1", 0x53053053, 1, 0, 0, SIGSEGV},
		{"abort inside the section", 0x53053053, 0, 0, 1, SIGSEGV},
		{"deprecated no-restart flag", 0x53053053, 0, 1, 0, SIGSEGV},
		{"unknown flag", 0x53053053, 0, 8, 0, SIGSEGV},
		{"signature differs", 0x12345678, 0, 0, 0, SIGSEGV},
	};
	pinned_here pin;
	for (const auto &c : cases) {
		static u32 sig, version, flags;
		static u64 inside;
		sig = c.sig;
		version = c.version;
		flags = c.flags;
		inside = c.abort_inside;
		int status = run_in_task(prog_rseq_bad, prog_rseq_bad_end, [] {
			*(u32 *)(user_pages[1] + 0x410) = sig;
			*(u32 *)(user_pages[1] + 0x400) = version;
			*(u32 *)(user_pages[1] + 0x404) = flags;
			*(u64 *)(user_pages[1] + 0x408) = inside;
		});
		if (status != c.status)
			ktest_fail(t, __FILE__, __LINE__, "%s: status %#x, expected %#x", c.name, status, c.status);
		KT_EXPECT_EQ(user_word(0x401000), 0ul);
		if (c.status != SIGSEGV)
			KT_EXPECT_EQ(user_word(0x401028), 2ul);
	}
}

extern "C" const char prog_futex_compat[], prog_futex_compat_end[];

asm(".pushsection .rodata.user_programs, \"a\"\n"
    ".code64\n"
    // The 32-bit entries from compatibility mode: robust-list registration
    // and query, futex_time32 wake, wait and time-outs, then exit_group(3).
    "prog_futex_compat:\n"
    "	pushq $0x23\n"
    "	leaq 2f(%rip), %rax\n"
    "	pushq %rax\n"
    "	lretq\n"
    ".code32\n"
    "2:	movl $311, %eax\n"
    "	movl $0x401200, %ebx\n"
    "	movl $12, %ecx\n"
    "	int $0x80\n"
    "	movl %eax, 0x401000\n"
    "	movl $311, %eax\n"
    "	movl $0x401200, %ebx\n"
    "	movl $24, %ecx\n"
    "	int $0x80\n"
    "	movl %eax, 0x401004\n"
    "	movl $312, %eax\n"
    "	xorl %ebx, %ebx\n"
    "	movl $0x401100, %ecx\n"
    "	movl $0x401104, %edx\n"
    "	int $0x80\n"
    "	movl %eax, 0x401008\n"
    "	movl $240, %eax\n"
    "	movl $0x401300, %ebx\n"
    "	movl $129, %ecx\n"
    "	movl $1, %edx\n"
    "	xorl %esi, %esi\n"
    "	int $0x80\n"
    "	movl %eax, 0x40100c\n"
    "	movl $240, %eax\n"
    "	movl $0x401300, %ebx\n"
    "	movl $128, %ecx\n"
    "	movl $5, %edx\n"
    "	xorl %esi, %esi\n"
    "	int $0x80\n"
    "	movl %eax, 0x401010\n"
    "	movl $240, %eax\n"
    "	movl $0x401300, %ebx\n"
    "	movl $128, %ecx\n"
    "	xorl %edx, %edx\n"
    "	movl $0x401400, %esi\n"
    "	int $0x80\n"
    "	movl %eax, 0x401014\n"
    "	movl $240, %eax\n"
    "	movl $0x401300, %ebx\n"
    "	movl $128, %ecx\n"
    "	xorl %edx, %edx\n"
    "	movl $0x401408, %esi\n"
    "	int $0x80\n"
    "	movl %eax, 0x401018\n"
    "	movl $252, %eax\n"
    "	movl $3, %ebx\n"
    "	int $0x80\n"
    "	ud2\n"
    ".code64\n"
    "prog_futex_compat_end:\n"
    ".popsection\n");

KTEST(x86_user, futex_calls_from_compat_mode)
{
	int status = run_in_task(prog_futex_compat, prog_futex_compat_end, [] {
		*(u32 *)(user_pages[1] + 0x200) = 0x401200;  // an empty list
		*(s32 *)(user_pages[1] + 0x400) = 0;
		*(s32 *)(user_pages[1] + 0x404) = 1000000000;	// no valid time
		*(s32 *)(user_pages[1] + 0x408) = 0;
		*(s32 *)(user_pages[1] + 0x40c) = 1000;
	});
	KT_EXPECT_EQ(task_fault.trapnr, 0);
	KT_EXPECT_EQ(status, 3 << 8);
	static const struct {
		unsigned long slot;
		int expect;
	} results[] = {
		{0x401000, 0},	     {0x401004, -EINVAL}, {0x401008, 0},	   {0x401100, 0x401200},
		{0x401104, 12},	     {0x40100c, 0},	  {0x401010, -EAGAIN},	   {0x401014, -EINVAL},
		{0x401018, -ETIMEDOUT},
	};
	for (const auto &r : results)
		KT_EXPECT_EQ((int)user_word32(r.slot), r.expect);
}
