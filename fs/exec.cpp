// Entry points of the program loading service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <orvek/binfmts.h>

// Empty until the program loading service is built.
extern "C" int kernel_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	return -ENOSYS;
}
