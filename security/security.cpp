// Entry points of the security-module framework service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/security.h>

// Empty until the security-module framework service is built.
extern "C" int early_security_init(void)
{
	return 0;
}

// Empty until the security-module framework service is built.
extern "C" int security_init(void)
{
	return 0;
}

// Empty until the security-module framework service is built.
extern "C" int security_locked_down(int what)
{
	return 0;
}
