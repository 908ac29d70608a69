// The smallest user program: writes a line through the write system call
// and reports it as one TAP case.
#include <unistd.h>

#include "tap.h"

int main(void)
{
	static const char msg[] = "hello from user space\n";

	tap_plan(1);
	tap_ok(write(1, msg, sizeof(msg) - 1) == (long)(sizeof(msg) - 1), "write to standard output");
	return tap_done();
}
