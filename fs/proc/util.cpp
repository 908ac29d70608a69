// Reading proc file names as numbers.
#include <orvek/proc_fs.h>

extern "C" {

// Digits only, no leading zero except "0" itself. A partial value that
// could overflow 32 bits with the next digit ends the number, so the
// largest accepted value is 4294967279 and ~0U never means a number.
unsigned int name_to_int(const char *name, unsigned int len)
{
	unsigned int n = 0;

	if (len > 1 && *name == '0')
		return ~0U;
	if (len == 0)
		return ~0U;
	do {
		unsigned int c = (unsigned char)*name++ - '0';

		if (c > 9)
			return ~0U;
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n = n * 10 + c;
	} while (--len);
	return n;
}

} // extern "C"
