#include <cctype>
#include <cstdio>
#include <cstring>

#include "host_ref.h"

int host_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

// User space for the kstrto*_from_user tests: a null source faults.
extern "C" unsigned long _copy_from_user(void *to, const void *from, unsigned long n)
{
	if (!from)
		return n;
	memcpy(to, from, n);
	return 0;
}

int host_isxdigit(int c)
{
	return isxdigit(c);
}

int host_isalnum(int c)
{
	return isalnum(c);
}
