// Entry points of the x86 entry service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/fpu.h>
#include <arch/traps.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>

// Empty until the x86 entry service is built.
extern "C" void arch_post_acpi_subsys_init(void)
{
}

// The dying task's FPU registers stop being anybody's. I/O permission
// bitmaps are released here too once ioperm exists.
extern "C" void exit_thread(struct task_struct *tsk)
{
	fpu__drop(&tsk->thread.fpu);
}
