// C-string and byte-array routines: re-entrant, lock-free, allocation-free,
// callable from any context including NMI.
#include <orvek/bug.h>
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/string.h>

// GCC would otherwise turn the byte loops below into calls to the very
// routines they implement.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

namespace {

constexpr u64 ONES = 0x0101010101010101ULL;
constexpr u64 HIGHS = 0x8080808080808080ULL;
constexpr size_t PAGE_BYTES = 4096;

// Unaligned word access without undefined behaviour; compiles to one mov.
inline u64 load_word(const void *p)
{
	u64 w;
	__builtin_memcpy(&w, p, sizeof(w));
	return w;
}

// Reads a source word that may extend past the string's terminator (but
// stays within its page); such bytes are read, never used.
__attribute__((no_sanitize_address)) inline u64 load_word_past_end(const void *p)
{
	u64 w;
	__builtin_memcpy(&w, p, sizeof(w));
	return w;
}

inline void store_word(void *p, u64 w)
{
	__builtin_memcpy(p, &w, sizeof(w));
}

// Non-zero when w holds a zero byte; the lowest set 0x80 marks the first.
inline u64 has_zero(u64 w)
{
	return (w - ONES) & ~w & HIGHS;
}

// Mask of the bytes in front of the first zero byte of the tested word.
inline u64 zero_bytemask(u64 t)
{
	return ((t - 1) & ~t) >> 7;
}

// Number of bytes in front of the first zero byte, from its mask.
inline unsigned int find_zero(u64 mask)
{
	return (unsigned int)((mask * 0x0001020304050608ULL) >> 56);
}


} // namespace

// Word reads go past the terminator (within count bytes) but never into
// the source's next page: a short string at the end of the last mapped
// page must not fault. Past that point the copy goes on byte by byte.
ssize_t strscpy(char *dest, const char *src, size_t count)
{
	size_t res = 0;

	if (count == 0)
		return -E2BIG;
	if (WARN_ON_ONCE(count > (size_t)INT_MAX))
		return -E2BIG;

	if (count >= 8) {
		size_t words = count / 8;
		size_t page_left = PAGE_BYTES - ((uintptr_t)src & (PAGE_BYTES - 1));
		if (words > page_left / 8)
			words = page_left / 8;
		while (words--) {
			u64 w = load_word_past_end(src + res);
			u64 t = has_zero(w);
			if (t) {
				u64 mask = zero_bytemask(t);
				store_word(dest + res, w & mask);
				return (ssize_t)(res + find_zero(mask));
			}
			store_word(dest + res, w);
			res += 8;
		}
	}

	while (res < count) {
		char c = src[res];
		dest[res] = c;
		if (!c)
			return (ssize_t)res;
		res++;
	}

	dest[count - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dest, const char *src, size_t count)
{
	ssize_t written = strscpy(dest, src, count);

	if (written < 0 || (size_t)written == count - 1)
		return written;
	memset(dest + written + 1, 0, count - (size_t)written - 1);
	return written;
}

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t ret = strlen(src);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src, len);
		dest[len] = '\0';
	}
	return ret;
}

// A dest with no terminator within count bytes is never read or written
// past count: the result is then count plus the source length.
size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strnlen(dest, count);
	size_t len = strlen(src);
	size_t res = dsize + len;

	if (dsize >= count)
		return res;
	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dest, src, len);
	dest[len] = '\0';
	return res;
}

char *strcpy(char *dest, const char *src)
{
	char *tmp = dest;

	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *stpcpy(char *dest, const char *src)
{
	while ((*dest++ = *src++) != '\0')
		;
	return --dest;
}

char *strncpy(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	while (count) {
		if ((*tmp = *src) != '\0')
			src++;
		tmp++;
		count--;
	}
	return dest;
}

char *strcat(char *dest, const char *src)
{
	char *tmp = dest;

	while (*dest)
		dest++;
	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *strncat(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	if (count) {
		while (*dest)
			dest++;
		while ((*dest++ = *src++) != '\0') {
			if (--count == 0) {
				*dest = '\0';
				break;
			}
		}
	}
	return tmp;
}

int strcmp(const char *a, const char *b)
{
	unsigned char c1, c2;

	for (;;) {
		c1 = (unsigned char)*a++;
		c2 = (unsigned char)*b++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t count)
{
	while (count--) {
		unsigned char c1 = (unsigned char)*a++;
		unsigned char c2 = (unsigned char)*b++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

int strcasecmp(const char *a, const char *b)
{
	int c1, c2;

	do {
		c1 = tolower(*a++);
		c2 = tolower(*b++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

int strncasecmp(const char *a, const char *b, size_t len)
{
	while (len--) {
		unsigned char c1 = (unsigned char)*a++;
		unsigned char c2 = (unsigned char)*b++;
		if (!c1 || !c2)
			return c1 - c2;
		if (c1 == c2)
			continue;
		c1 = (unsigned char)tolower(c1);
		c2 = (unsigned char)tolower(c2);
		if (c1 != c2)
			return c1 - c2;
	}
	return 0;
}

int memcmp(const void *a, const void *b, size_t count)
{
	const unsigned char *s1 = (const unsigned char *)a;
	const unsigned char *s2 = (const unsigned char *)b;

	while (count >= 8) {
		if (load_word(s1) != load_word(s2))
			break;
		s1 += 8;
		s2 += 8;
		count -= 8;
	}
	for (; count; count--, s1++, s2++) {
		int res = *s1 - *s2;
		if (res)
			return res;
	}
	return 0;
}

int bcmp(const void *a, const void *b, size_t count)
{
	return memcmp(a, b, count);
}

bool sysfs_streq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	if (*a == *b)
		return true;
	if (!*a && *b == '\n' && !b[1])
		return true;
	if (*a == '\n' && !a[1] && !*b)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *s)
{
	for (size_t i = 0; i < n; i++) {
		if (!array[i])
			break;
		if (!strcmp(array[i], s))
			return (int)i;
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *s)
{
	for (size_t i = 0; i < n; i++) {
		if (!array[i])
			break;
		if (sysfs_streq(array[i], s))
			return (int)i;
	}
	return -EINVAL;
}

size_t strlen(const char *s)
{
	const char *sc = s;

	while (*sc)
		sc++;
	return (size_t)(sc - s);
}

size_t strnlen(const char *s, size_t count)
{
	const char *sc = s;

	while (count-- && *sc)
		sc++;
	return (size_t)(sc - s);
}

char *strchr(const char *s, int c)
{
	for (; *s != (char)c; s++)
		if (*s == '\0')
			return nullptr;
	return (char *)s;
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		if (*s == (char)c)
			return (char *)s;
		if (*s++ == '\0')
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;

	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return (char *)last;
}

size_t strspn(const char *s, const char *accept)
{
	const char *p;

	for (p = s; *p; p++)
		if (!strchr(accept, *p))
			break;
	return (size_t)(p - s);
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p;

	for (p = s; *p; p++)
		if (strchr(reject, *p))
			break;
	return (size_t)(p - s);
}

char *strpbrk(const char *s, const char *set)
{
	for (; *s; s++)
		for (const char *q = set; *q; q++)
			if (*s == *q)
				return (char *)s;
	return nullptr;
}

char *strsep(char **s, const char *delims)
{
	char *start = *s;

	if (!start)
		return nullptr;
	char *end = strpbrk(start, delims);
	if (end)
		*end++ = '\0';
	*s = end;
	return start;
}

char *strstr(const char *s, const char *sub)
{
	size_t l2 = strlen(sub);

	if (!l2)
		return (char *)s;
	size_t l1 = strlen(s);
	while (l1 >= l2) {
		l1--;
		if (!memcmp(s, sub, l2))
			return (char *)s;
		s++;
	}
	return nullptr;
}

char *strnstr(const char *s, const char *sub, size_t len)
{
	size_t l2 = strlen(sub);

	if (!l2)
		return (char *)s;
	while (len >= l2) {
		len--;
		if (!memcmp(s, sub, l2))
			return (char *)s;
		s++;
	}
	return nullptr;
}

void *memchr(const void *p, int c, size_t n)
{
	const unsigned char *s = (const unsigned char *)p;

	while (n-- != 0)
		if ((unsigned char)c == *s++)
			return (void *)(s - 1);
	return nullptr;
}

void *memscan(void *p, int c, size_t n)
{
	unsigned char *s = (unsigned char *)p;

	while (n) {
		if (*s == (unsigned char)c)
			return s;
		s++;
		n--;
	}
	return s;
}

static void *check_bytes(const unsigned char *s, unsigned char c, size_t n)
{
	for (; n; n--, s++)
		if (*s != c)
			return (void *)s;
	return nullptr;
}

void *memchr_inv(const void *p, int c, size_t n)
{
	const unsigned char *s = (const unsigned char *)p;
	unsigned char value = (unsigned char)c;

	if (n <= 16)
		return check_bytes(s, value, n);

	size_t prefix = (uintptr_t)s % 8;
	if (prefix) {
		prefix = 8 - prefix;
		void *r = check_bytes(s, value, prefix);
		if (r)
			return r;
		s += prefix;
		n -= prefix;
	}

	u64 pattern = value * ONES;
	for (size_t words = n / 8; words; words--, s += 8)
		if (*(const u64 *)s != pattern)
			return check_bytes(s, value, 8);
	return check_bytes(s, value, n % 8);
}

char *strreplace(char *s, char old, char repl)
{
	for (; *s; s++)
		if (*s == old)
			*s = repl;
	return s;
}

char *skip_spaces(const char *s)
{
	while (isspace(*s))
		s++;
	return (char *)s;
}

char *strim(char *s)
{
	size_t size = strlen(s);

	if (!size)
		return s;
	char *end = s + size;
	while (end > s && isspace(end[-1]))
		end--;
	*end = '\0';
	return skip_spaces(s);
}
