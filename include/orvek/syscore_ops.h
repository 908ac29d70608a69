// System-core operations: run on one CPU with interrupts off around
// suspend, resume and shutdown.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>

struct syscore_ops {
	struct list_head node;
	int (*suspend)(void);
	void (*resume)(void);
	void (*shutdown)(void);
};

__BEGIN_DECLS
void register_syscore_ops(struct syscore_ops *ops);
void unregister_syscore_ops(struct syscore_ops *ops);
int syscore_suspend(void);
void syscore_resume(void);
void syscore_shutdown(void);
__END_DECLS
