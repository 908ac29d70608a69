// Stack walks for the generic stack-trace front: kernel frames through the
// frame-pointer unwinder, user frames through the user's own frame-pointer
// chain read without sleeping on page faults.
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/sched.h>
#include <orvek/stacktrace.h>
#include <orvek/uaccess.h>
#include <arch/ptrace.h>
#include <arch/traps.h>
#include <arch/unwind.h>

extern "C" void arch_stack_walk(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task,
				struct pt_regs *regs)
{
	struct unwind_state state;

	if (regs && !consume_entry(cookie, regs->ip))
		return;
	for (__unwind_start(&state, task, regs, nullptr); !unwind_done(&state); unwind_next_frame(&state)) {
		unsigned long addr = unwind_get_return_address(&state);
		if (!addr || !consume_entry(cookie, addr))
			break;
	}
}

extern "C" int arch_stack_walk_reliable(stack_trace_consume_fn consume_entry, void *cookie,
					struct task_struct *task)
{
	struct unwind_state state;

	for (__unwind_start(&state, task, nullptr, nullptr); !unwind_done(&state) && !unwind_error(&state);
	     unwind_next_frame(&state)) {
		struct pt_regs *regs = unwind_get_entry_regs(&state, nullptr);
		if (regs) {
			// An interrupt or exception inside the kernel leaves no
			// frame pointer to vouch for the frames below it.
			if (!user_mode(regs))
				return -EINVAL;
			return 0;
		}
		unsigned long addr = unwind_get_return_address(&state);
		if (!addr || !consume_entry(cookie, addr))
			return -EINVAL;
	}
	return unwind_error(&state) ? -EINVAL : 0;
}

struct stack_frame_user {
	const void __user *next_fp;
	unsigned long ret_addr;
};

static bool copy_stack_frame(const struct stack_frame_user __user *fp, struct stack_frame_user *frame)
{
	if ((unsigned long)fp > 0x7fffffffeff0UL)
		return false;
	pagefault_disable();
	bool ok = !raw_copy_from_user(frame, fp, sizeof(*frame));
	pagefault_enable();
	return ok;
}

extern "C" void arch_stack_walk_user(stack_trace_consume_fn consume_entry, void *cookie,
				     const struct pt_regs *regs)
{
	const void __user *fp = (const void __user *)regs->bp;

	if (!consume_entry(cookie, regs->ip))
		return;
	for (;;) {
		struct stack_frame_user frame = {nullptr, 0};
		if (!copy_stack_frame((const struct stack_frame_user __user *)fp, &frame))
			break;
		if ((unsigned long)fp < regs->sp)
			break;
		if (!frame.ret_addr)
			break;
		if (!consume_entry(cookie, frame.ret_addr))
			break;
		fp = frame.next_fp;
	}
}
