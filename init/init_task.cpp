// The initial task: the boot processor runs on it from the first C code
// and it becomes that processor's idle task.
#include <orvek/sched.h>

extern "C" {
struct task_struct init_task = {
	init_thread_union,
	0,
	"swapper/0",
};
}
