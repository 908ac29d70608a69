// The smallest user program: writes a line through the write system call
// and exits with status 0.
#include <unistd.h>

int main(void)
{
	static const char msg[] = "hello from user space\n";
	return write(1, msg, sizeof(msg) - 1) == (long)(sizeof(msg) - 1) ? 0 : 1;
}
