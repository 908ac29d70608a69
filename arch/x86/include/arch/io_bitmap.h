// I/O port permissions of user threads (ioperm, iopl) and the TSS copy
// the processor checks them against.
#pragma once

#include <orvek/compiler.h>
#include <orvek/percpu.h>

#include <arch/desc.h>

struct task_struct;

DECLARE_PER_CPU(struct tss_struct, cpu_tss_rw);

__BEGIN_DECLS
// Installs the current thread's ports in this CPU's TSS (on the way to
// user mode, preemption or interrupts off).
void native_tss_update_io_bitmap(void);
void tss_init_io_bitmap(struct tss_struct *tss);
// At fork the child shares the parent's bitmap; at exit, or when every
// port is dropped, the thread lets go of it.
void io_bitmap_share(struct task_struct *tsk);
void io_bitmap_exit(struct task_struct *tsk);
void task_update_io_bitmap(struct task_struct *tsk);
long ksys_ioperm(unsigned long from, unsigned long num, int turn_on);
__END_DECLS
