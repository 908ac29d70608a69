// Entry points of the task work service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/task_work.h>

// Empty until the task work service is built.
extern "C" void task_work_run(void)
{
}
