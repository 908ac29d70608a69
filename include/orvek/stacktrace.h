// Saved call traces: arrays of return addresses, and their printing.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct pt_regs;
struct task_struct;

// Called once per frame, innermost first; false stops the walk.
typedef bool (*stack_trace_consume_fn)(void *cookie, unsigned long addr);

__BEGIN_DECLS
void arch_stack_walk(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task,
		     struct pt_regs *regs);
// 0, or -EINVAL when the frames cannot be vouched for.
int arch_stack_walk_reliable(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task);
void arch_stack_walk_user(stack_trace_consume_fn consume_entry, void *cookie, const struct pt_regs *regs);

unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr);
// Another task's trace, its stack pinned meanwhile; 0 when it is gone.
unsigned int stack_trace_save_tsk(struct task_struct *tsk, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
// Entries stored, or a negative error when the trace is not trustworthy.
int stack_trace_save_tsk_reliable(struct task_struct *tsk, unsigned long *store, unsigned int size);
// The current task's user-mode frames; 0 for a kernel thread.
unsigned int stack_trace_save_user(unsigned long *store, unsigned int size);
// Stores up to size return addresses of the current call chain, skipping
// the innermost skipnr; returns how many were stored.
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
// The number of leading entries to keep: up to and including the first
// return address in the interrupt-entry or softirq-entry code, or nr_entries
// when there is none.
unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries);
// One line per entry, "%*c%pS\n" indented by 1 + spaces, at the default level.
void stack_trace_print(const unsigned long *trace, unsigned int nr_entries, int spaces);
// The same lines into buf; returns the length they needed, which is more
// than size when they were cut, as snprintf does.
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
			int spaces);
__END_DECLS
