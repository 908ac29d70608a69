// The assembly half of the task switch and the first return of a new
// task. Offsets into the task are taken from the structure itself.
#include <orvek/signal.h>
#include <arch/switch_to.h>
#include <orvek/entry-common.h>
#include <orvek/sched.h>

// Saves the callee-saved registers on prev's stack as its inactive frame,
// moves to next's stack and continues in __switch_to, whose return goes to
// the address next saved when it last switched out (ret_from_fork for a
// task that has never run).
extern "C" __attribute__((naked)) struct task_struct *__switch_to_asm([[maybe_unused]] struct task_struct *prev,
									[[maybe_unused]] struct task_struct *next)
{
	asm volatile("pushq %%rbp\n\t"
		     "pushq %%rbx\n\t"
		     "pushq %%r12\n\t"
		     "pushq %%r13\n\t"
		     "pushq %%r14\n\t"
		     "pushq %%r15\n\t"
		     "movq %%rsp, %c0(%%rdi)\n\t"
		     "movq %c0(%%rsi), %%rsp\n\t"
		     "popq %%r15\n\t"
		     "popq %%r14\n\t"
		     "popq %%r13\n\t"
		     "popq %%r12\n\t"
		     "popq %%rbx\n\t"
		     "popq %%rbp\n\t"
		     "jmp __switch_to"
		     :
		     : "i"(__builtin_offsetof(struct task_struct, thread.sp)));
}

// A new task starts here with the previous task in rax, its kernel-thread
// function in rbx (0 for a user task) and the argument in r12; its user
// frame sits at the top of its stack.
extern "C" __attribute__((naked)) void ret_from_fork(void)
{
	asm volatile("movq %%rax, %%rdi\n\t"
		     "movq %%rsp, %%rsi\n\t"
		     "movq %%rbx, %%rdx\n\t"
		     "movq %%r12, %%rcx\n\t"
		     "call ret_from_fork_c\n\t"
		     "jmp swapgs_restore_regs_and_return_to_usermode"
		     :
		     :);
}

extern "C" void ret_from_fork_c(struct task_struct *prev, struct pt_regs *regs, int (*fn)(void *), void *fn_arg)
{
	schedule_tail(prev);
	if (fn) {
		fn(fn_arg);
		// The kernel thread became a user task by executing a program.
		regs->ax = 0;
	}
	// Group signals sent while the fork was in progress are noticed
	// before the first return to user mode.
	calculate_sigpending();
	syscall_exit_to_user_mode(regs);
}

extern "C" unsigned long native_save_fl(void)
{
	unsigned long flags;
	asm volatile("pushfq; popq %0" : "=r"(flags) : : "memory");
	return flags;
}
