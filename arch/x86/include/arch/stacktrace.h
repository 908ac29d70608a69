// The stacks a CPU runs on and how a trace finds its way between them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

enum stack_type {
	STACK_TYPE_UNKNOWN,
	STACK_TYPE_TASK,
	STACK_TYPE_IRQ,
	STACK_TYPE_SOFTIRQ,
	STACK_TYPE_ENTRY,
	STACK_TYPE_EXCEPTION,
	STACK_TYPE_EXCEPTION_LAST = STACK_TYPE_EXCEPTION + 5,
};

struct stack_info {
	enum stack_type type;
	unsigned long *begin, *end, *next_sp;
};

__BEGIN_DECLS
const char *stack_type_name(enum stack_type type);
bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task, struct stack_info *info);
int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask);
// This CPU's exception and entry stacks (traps.cpp owns them).
bool in_exception_stack(unsigned long *stack, struct stack_info *info);
bool in_entry_stack(unsigned long *stack, struct stack_info *info);
__END_DECLS
