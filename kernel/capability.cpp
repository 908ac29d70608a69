// Entry points of the capabilities service, empty until it is built.
#include <orvek/capability.h>

// Empty until the credentials and capabilities service is built: no task
// holds any capability yet.
extern "C" bool capable(int cap)
{
	(void)cap;
	return false;
}
