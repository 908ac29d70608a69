// FPU register state of tasks.
#include <arch/fpu.h>

// Reloading the user FPU registers on the way out is built with the task
// FPU state; until then no task has state to reload.
extern "C" void switch_fpu_return(void)
{
}
