// The frame-pointer unwinder: walks a task's frames (each a saved frame
// pointer and a return address, or a whole register frame marked by a
// frame pointer with bit 0 set) across the stacks a CPU uses.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <arch/stacktrace.h>

struct pt_regs;
struct task_struct;

struct unwind_state {
	struct stack_info stack_info;
	unsigned long stack_mask;	// stack types visited so far
	struct task_struct *task;
	int graph_idx;
	bool error;			// the walk ended on a bad frame
	bool got_irq;			// the walk passed a register frame
	unsigned long *bp, *orig_sp, ip;
	unsigned long *next_bp;		// a frame pointer to use instead of reading one
	struct pt_regs *regs;		// set while on a register frame
};

__BEGIN_DECLS
void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame);
bool unwind_next_frame(struct unwind_state *state);
unsigned long unwind_get_return_address(struct unwind_state *state);
unsigned long *unwind_get_return_address_ptr(struct unwind_state *state);
__END_DECLS

static inline bool unwind_done(struct unwind_state *state)
{
	return state->stack_info.type == STACK_TYPE_UNKNOWN;
}

static inline bool unwind_error(struct unwind_state *state)
{
	return state->error;
}

static inline struct pt_regs *unwind_get_entry_regs(struct unwind_state *state, bool *partial)
{
	if (unwind_done(state))
		return nullptr;
	if (partial)
		*partial = false;
	return state->regs;
}
