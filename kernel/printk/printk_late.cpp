// Entry points of the kernel log ring service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/printk.h>

// Empty until the kernel log ring service is built.
extern "C" void setup_log_buf(int early)
{
}
