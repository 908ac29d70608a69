// Which system call a task is in, with its arguments.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct seccomp_data {
	int nr;
	u32 arch;
	u64 instruction_pointer;
	u64 args[6];
};

struct syscall_info {
	u64 sp;
	struct seccomp_data data;
};

struct task_struct;

__BEGIN_DECLS
// 0 with info filled, or -EAGAIN when target ran while it was examined.
int task_current_syscall(struct task_struct *target, struct syscall_info *info);
__END_DECLS
