// The initial task: the boot processor runs on it from the first C code
// and it becomes that processor's idle task.
#include <orvek/cred.h>
#include <orvek/nsproxy.h>
#include <orvek/sched.h>

extern "C" {
struct task_struct init_task = {
	.stack = init_thread_union,
	.pid = 0,
	.comm = "swapper/0",
	.real_cred = &init_cred,
	.cred = &init_cred,
	.nsproxy = &init_nsproxy,
};
}
