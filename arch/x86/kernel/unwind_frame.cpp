// The frame-pointer unwinder. Every frame must lie above the previous one
// on the same stack, or on the next stack of the chain (interrupt and
// exception stacks lead back to the stack they interrupted), so a corrupt
// frame pointer ends the walk instead of sending it anywhere.
#include <orvek/extable.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <arch/ptrace.h>
#include <arch/switch_to.h>
#include <arch/traps.h>
#include <arch/unwind.h>

#define FRAME_HEADER_WORDS 2

static unsigned long *last_frame(struct unwind_state *state)
{
	return (unsigned long *)task_pt_regs(state->task) - FRAME_HEADER_WORDS;
}

static bool is_last_frame(struct unwind_state *state)
{
	return state->bp == last_frame(state);
}

static bool is_last_aligned_frame(struct unwind_state *state)
{
	unsigned long *last_bp = last_frame(state);
	unsigned long *aligned_bp = last_bp - 1;

	// A function that realigned its stack copied its return address.
	return state->bp == aligned_bp && *(aligned_bp + 1) == *(last_bp + 1);
}

static bool is_last_ftrace_frame(struct unwind_state *state)
{
	unsigned long *last_bp = last_frame(state);
	unsigned long *last_ftrace_bp = last_bp - 3;

	return state->bp == last_ftrace_bp && *state->bp == *(state->bp + 2) && *(state->bp + 1) == *(state->bp + 4);
}

static bool is_last_task_frame(struct unwind_state *state)
{
	return is_last_frame(state) || is_last_aligned_frame(state) || is_last_ftrace_frame(state);
}

// An odd frame pointer is the address of a register frame plus 1.
static struct pt_regs *decode_frame_pointer(unsigned long *bp)
{
	unsigned long regs = (unsigned long)bp;

	if (!(regs & 0x1))
		return nullptr;
	return (struct pt_regs *)(regs & ~0x1UL);
}

// Every word of every stack from the first frame on, once per boot: what
// a report of a bad frame pointer needs to be understood.
static void unwind_dump(struct unwind_state *state)
{
	static bool dumped_before;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;

	if (dumped_before)
		return;
	dumped_before = true;
	printk_deferred("unwind stack type:%d next_sp:%p mask:0x%lx graph_idx:%d\n", state->stack_info.type,
			state->stack_info.next_sp, state->stack_mask, state->graph_idx);
	for (unsigned long *sp = state->orig_sp; sp; sp = stack_info.next_sp) {
		if (get_stack_info(sp, state->task, &stack_info, &visit_mask))
			break;
		bool zero = false;
		for (; sp < stack_info.end; sp++) {
			unsigned long word = READ_ONCE(*sp);
			if (!word) {
				if (!zero)
					printk_deferred("%p: %0*x ...\n", sp, BITS_PER_LONG / 4, 0);
				zero = true;
				continue;
			}
			zero = false;
			printk_deferred("%p: %0*lx (%pB)\n", sp, BITS_PER_LONG / 4, word, (void *)word);
		}
	}
}

static unsigned long *unwind_get_ret_slot(struct unwind_state *state)
{
	if (state->regs)
		return &state->regs->ip;
	return state->bp + 1;
}

extern "C" unsigned long unwind_get_return_address(struct unwind_state *state)
{
	if (unwind_done(state))
		return 0;
	return __kernel_text_address(state->ip) ? state->ip : 0;
}

extern "C" unsigned long *unwind_get_return_address_ptr(struct unwind_state *state)
{
	if (unwind_done(state))
		return nullptr;
	return unwind_get_ret_slot(state);
}

static bool update_stack_state(struct unwind_state *state, unsigned long *next_bp)
{
	struct stack_info *info = &state->stack_info;
	enum stack_type prev_type = info->type;
	struct pt_regs *regs = decode_frame_pointer(next_bp);
	unsigned long *frame, *prev_frame_end;
	size_t len;

	if (regs) {
		frame = (unsigned long *)regs;
		len = sizeof(*regs) / sizeof(unsigned long);
		state->got_irq = true;
	} else {
		frame = next_bp;
		len = FRAME_HEADER_WORDS;
	}

	if (state->regs)
		prev_frame_end = (unsigned long *)(state->regs + 1);
	else
		prev_frame_end = state->bp ? state->bp + FRAME_HEADER_WORDS : nullptr;

	// Move to the next stack while the frame is not wholly on this one.
	while (!(frame >= info->begin && frame + len <= info->end)) {
		if (get_stack_info(info->next_sp, state->task, info, &state->stack_mask))
			return false;
	}

	// Frames only go up within one stack.
	if (state->orig_sp && info->type == prev_type && prev_frame_end && frame < prev_frame_end)
		return false;

	if (regs) {
		state->regs = regs;
		state->bp = nullptr;
	} else {
		state->bp = next_bp;
		state->regs = nullptr;
	}

	if (state->regs && user_mode(state->regs))
		state->ip = 0;
	else
		state->ip = *unwind_get_ret_slot(state);

	if (!state->orig_sp)
		state->orig_sp = frame;
	return true;
}

extern "C" bool unwind_next_frame(struct unwind_state *state)
{
	struct pt_regs *regs;
	unsigned long *next_bp;

	if (unwind_done(state))
		return false;
	if (state->regs && user_mode(state->regs))
		goto the_end;

	if (is_last_task_frame(state)) {
		regs = task_pt_regs(state->task);
		if (!user_mode(regs))
			goto the_end;
		state->regs = regs;
		state->bp = nullptr;
		state->ip = 0;
		return true;
	}

	if (state->next_bp) {
		next_bp = state->next_bp;
		state->next_bp = nullptr;
	} else if (state->regs) {
		next_bp = (unsigned long *)state->regs->bp;
	} else {
		next_bp = (unsigned long *)READ_ONCE(*state->bp);
	}

	if (update_stack_state(state, next_bp))
		return true;

	state->error = true;
	// Another task may be running and changing its stack meanwhile; entry
	// code and the frames just below the user frame may lack a frame
	// pointer. None of these is worth a report.
	if (state->task != current)
		goto the_end;
	if (state->got_irq && (unsigned long)state->ip >= (unsigned long)__entry_text_start &&
	    (unsigned long)state->ip < (unsigned long)__entry_text_end)
		goto the_end;
	if (state->regs && state->regs->sp >= (unsigned long)last_frame(state) &&
	    state->regs->sp < (unsigned long)task_pt_regs(state->task))
		goto the_end;

	{
		static bool dumped;
		if (!dumped) {
			dumped = true;
			if (state->regs)
				printk_deferred("\0014WARNING: kernel stack regs at %p in %s:%d has bad 'bp' value %p\n",
						state->regs, state->task->comm, task_pid_nr(state->task), next_bp);
			else
				printk_deferred("\0014WARNING: kernel stack frame pointer at %p in %s:%d has bad value %p\n",
						state->bp, state->task->comm, task_pid_nr(state->task), next_bp);
			unwind_dump(state);
		}
	}
the_end:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
	return false;
}

extern "C" void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
			       unsigned long *first_frame)
{
	unsigned long *bp;

	if (!first_frame) {
		if (regs)
			first_frame = (unsigned long *)regs->sp;
		else if (task == current)
			first_frame = (unsigned long *)__builtin_frame_address(0);
		else
			first_frame = (unsigned long *)task->thread.sp;
	}
	memset(state, 0, sizeof(*state));
	state->task = task;
	state->got_irq = regs != nullptr;

	if (regs && user_mode(regs)) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	if (regs)
		bp = (unsigned long *)regs->bp;
	else if (task == current)
		bp = *(unsigned long **)__builtin_frame_address(0);	// the caller's frame
	else
		bp = (unsigned long *)((struct inactive_task_frame *)task->thread.sp)->bp;

	// A call through a null pointer: the caller's return address is at sp.
	if (regs && regs->ip == 0 && (unsigned long *)regs->sp >= first_frame) {
		state->next_bp = bp;
		bp = (unsigned long *)regs->sp - 1;
	}

	get_stack_info(bp, state->task, &state->stack_info, &state->stack_mask);
	if (!update_stack_state(state, bp)) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	while (!unwind_done(state) &&
	       (!(first_frame >= state->stack_info.begin && first_frame + 1 <= state->stack_info.end) ||
		(!state->next_bp && state->bp < first_frame)))
		unwind_next_frame(state);
}
