// Per-task low-level state: the thread flags the exit path tests, the
// system-call work bits and the status word.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define TIF_RESUME_NOTIFY 1
#define TIF_SIGNAL_PENDING 2
#define TIF_RESCHED 3
#define TIF_USER_RETURN_NOTIFIERS 11
#define TIF_UPROBE_PENDING 12
#define TIF_LIVEPATCH_PENDING 13
#define TIF_FPU_RELOAD 14
#define TIF_SIGNAL_NOTIFY 17
#define TIF_IO_BITMAP_VALID 22
#define TIF_BRANCH_STEP 25
#define TIF_ADDR_32BIT 29

#define _TIF_RESUME_NOTIFY (1UL << TIF_RESUME_NOTIFY)
#define _TIF_SIGNAL_PENDING (1UL << TIF_SIGNAL_PENDING)
#define _TIF_RESCHED (1UL << TIF_RESCHED)
#define _TIF_USER_RETURN_NOTIFIERS (1UL << TIF_USER_RETURN_NOTIFIERS)
#define _TIF_UPROBE_PENDING (1UL << TIF_UPROBE_PENDING)
#define _TIF_LIVEPATCH_PENDING (1UL << TIF_LIVEPATCH_PENDING)
#define _TIF_FPU_RELOAD (1UL << TIF_FPU_RELOAD)
#define _TIF_SIGNAL_NOTIFY (1UL << TIF_SIGNAL_NOTIFY)
#define _TIF_IO_BITMAP_VALID (1UL << TIF_IO_BITMAP_VALID)

#define EXIT_WORK_MASK 0x2300eUL
static_assert(EXIT_WORK_MASK == (_TIF_RESUME_NOTIFY | _TIF_SIGNAL_PENDING | _TIF_RESCHED | _TIF_UPROBE_PENDING |
				 _TIF_LIVEPATCH_PENDING | _TIF_SIGNAL_NOTIFY));

#define SYSCALL_WORK_ENTER 0x3fUL
#define SYSCALL_WORK_EXIT 0x76UL

#define TS_IN_COMPAT_SYSCALL 0x2
#define TS_COMPAT_REGS_POKED 0x4

struct thread_info {
	unsigned long flags;	     // TIF_* bits; other CPUs set them atomically
	unsigned long syscall_work;  // SYSCALL_WORK_BIT_* bits
	u32 status;		     // TS_* bits; this task only
	u32 cpu;
};
