// The kstrto* parsers over user buffers: each copies at most a fixed
// number of bytes into a terminated stack buffer and parses that.
#include <orvek/errno.h>
#include <orvek/kstrtox.h>
#include <orvek/uaccess.h>

// Limits in bytes: enough for any value of the type in any base, with a
// prefix, a sign and a newline.
template <size_t Limit, typename Parse>
static int from_user(const char *s, size_t count, Parse parse)
{
	char buf[Limit + 1];

	count = count < Limit ? count : Limit;
	if (_copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf);
}

#define KSTRTO_FROM_USER(name, type, limit)                                                  \
	int name##_from_user(const char *s, size_t count, unsigned int base, type *res)     \
	{                                                                                    \
		return from_user<limit>(s, count, [&](const char *b) { return name(b, base, res); }); \
	}

KSTRTO_FROM_USER(kstrtoull, unsigned long long, 66)
KSTRTO_FROM_USER(kstrtoll, long long, 66)
KSTRTO_FROM_USER(kstrtoul, unsigned long, 66)
KSTRTO_FROM_USER(kstrtol, long, 66)
KSTRTO_FROM_USER(kstrtouint, unsigned int, 34)
KSTRTO_FROM_USER(kstrtoint, int, 34)
KSTRTO_FROM_USER(kstrtou16, u16, 18)
KSTRTO_FROM_USER(kstrtos16, s16, 18)
KSTRTO_FROM_USER(kstrtou8, u8, 10)
KSTRTO_FROM_USER(kstrtos8, s8, 10)

int kstrtobool_from_user(const char *s, size_t count, bool *res)
{
	return from_user<3>(s, count, [&](const char *b) { return kstrtobool(b, res); });
}
