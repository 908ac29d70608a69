// Stack dumps and the pieces every crash, warning and diagnostic report
// shares: the identification line, the register dump, the call trace.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct pt_regs;
struct task_struct;

__BEGIN_DECLS
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);
void dump_stack_lvl(const char *log_lvl);
void dump_stack(void);
__printf(1, 2) void dump_stack_set_arch_desc(const char *fmt, ...);
extern char dump_stack_arch_desc_str[128];

// Architecture side: the register dump and the call trace.
void show_regs(struct pt_regs *regs);
void show_stack(struct task_struct *task, unsigned long *sp, const char *log_lvl);
void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack, const char *log_lvl);

extern int debug_locks;
extern int debug_locks_silent;
// Turns lock debugging off for good; 1 when this call did it audibly.
int debug_locks_off(void);
void bust_spinlocks(int yes);
__END_DECLS
