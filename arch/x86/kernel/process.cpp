// Entry points of the x86 entry service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/fpu.h>
#include <arch/io_bitmap.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>

// Empty until the x86 entry service is built.
extern "C" void arch_post_acpi_subsys_init(void)
{
}

// The dying task's I/O permissions and FPU registers stop being anybody's.
extern "C" void exit_thread(struct task_struct *tsk)
{
	if (__atomic_load_n(&tsk->thread_info.flags, __ATOMIC_RELAXED) & _TIF_IO_BITMAP_VALID)
		io_bitmap_exit(tsk);
	fpu__drop(&tsk->thread.fpu);
}
