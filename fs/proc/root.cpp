// Entry points of the proc file system service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/proc_fs.h>

// Empty until the proc file system service is built.
extern "C" void proc_root_init(void)
{
}
