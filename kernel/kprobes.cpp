// Entry points of the kprobes service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/kprobes.h>

// Empty until the kprobes service is built.
extern "C" void kprobe_free_init_mem(void)
{
}
