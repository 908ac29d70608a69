// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/seq_file.h>

// Empty until the VFS service is built.
extern "C" void seq_file_init(void)
{
}
