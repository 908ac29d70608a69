// The kernel-stack switch between tasks and the frames it leaves behind.
#pragma once

#include <arch/ptrace.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

// What __switch_to_asm leaves on a sleeping task's stack; thread.sp
// points at it.
struct inactive_task_frame {
	unsigned long r15;
	unsigned long r14;
	unsigned long r13;
	unsigned long r12;
	unsigned long bx;
	unsigned long bp;
	unsigned long ret_addr;
};

// The first frame of a new task: its inactive frame, returning to
// ret_from_fork, right below its user register frame.
struct fork_frame {
	struct inactive_task_frame frame;
	struct pt_regs regs;
};

__BEGIN_DECLS
struct task_struct *__switch_to_asm(struct task_struct *prev, struct task_struct *next);
struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next);
void ret_from_fork(void);
void ret_from_fork_c(struct task_struct *prev, struct pt_regs *regs, int (*fn)(void *), void *fn_arg);
void schedule_tail(struct task_struct *prev);
unsigned long native_save_fl(void);
__END_DECLS

__BEGIN_DECLS
void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp);
void compat_start_thread(struct pt_regs *regs, u32 new_ip, u32 new_sp, bool x32);
void set_personality_64bit(void);
void set_personality_ia32(bool x32);
void flush_thread(void);
long do_arch_prctl_64(struct task_struct *task, int option, unsigned long arg2);
long do_arch_prctl_common(int option, unsigned long arg2);
__END_DECLS
