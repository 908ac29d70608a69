// Text to integer. The strict kstrto* family takes a whole string holding
// one number (and at most a trailing newline), detects overflow and
// returns 0 or a negative errno, writing the result only on success. The
// lenient simple_strto* family parses a leading number, reports where it
// stopped, wraps on overflow and never fails.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// Top bit of the digit loop's count: the value overflowed 64 bits.
#define KSTRTOX_OVERFLOW (1U << 31)

__BEGIN_DECLS

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res,
				  size_t max_chars);
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);

[[nodiscard]] int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll(const char *s, unsigned int base, long long *res);
[[nodiscard]] int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
[[nodiscard]] int _kstrtol(const char *s, unsigned int base, long *res);
[[nodiscard]] int kstrtouint(const char *s, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint(const char *s, unsigned int base, int *res);
[[nodiscard]] int kstrtou16(const char *s, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16(const char *s, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8(const char *s, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8(const char *s, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool(const char *s, bool *res);

// User-buffer forms: copy at most a fixed number of bytes from user space
// (longer input is cut there), then parse as above; -EFAULT on a bad copy.
[[nodiscard]] int kstrtoull_from_user(const char *s, size_t count, unsigned int base,
				      unsigned long long *res);
[[nodiscard]] int kstrtoll_from_user(const char *s, size_t count, unsigned int base, long long *res);
[[nodiscard]] int kstrtoul_from_user(const char *s, size_t count, unsigned int base,
				     unsigned long *res);
[[nodiscard]] int kstrtol_from_user(const char *s, size_t count, unsigned int base, long *res);
[[nodiscard]] int kstrtouint_from_user(const char *s, size_t count, unsigned int base,
				       unsigned int *res);
[[nodiscard]] int kstrtoint_from_user(const char *s, size_t count, unsigned int base, int *res);
[[nodiscard]] int kstrtou16_from_user(const char *s, size_t count, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16_from_user(const char *s, size_t count, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8_from_user(const char *s, size_t count, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8_from_user(const char *s, size_t count, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool_from_user(const char *s, size_t count, bool *res);

unsigned long long simple_strntoull(const char *s, size_t max_chars, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *s, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *s, char **endp, unsigned int base);
long simple_strtol(const char *s, char **endp, unsigned int base);
long long simple_strntoll(const char *s, size_t max_chars, char **endp, unsigned int base);
long long simple_strtoll(const char *s, char **endp, unsigned int base);

__END_DECLS

// long is 64 bits here, so the long forms are the 64-bit ones.
[[nodiscard]] static inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

[[nodiscard]] static inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

[[nodiscard]] static inline int kstrtou64(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, (unsigned long long *)res);
}

[[nodiscard]] static inline int kstrtos64(const char *s, unsigned int base, s64 *res)
{
	return kstrtoll(s, base, (long long *)res);
}

[[nodiscard]] static inline int kstrtou32(const char *s, unsigned int base, u32 *res)
{
	return kstrtouint(s, base, res);
}

[[nodiscard]] static inline int kstrtos32(const char *s, unsigned int base, s32 *res)
{
	return kstrtoint(s, base, res);
}

[[nodiscard]] static inline int kstrtou32_from_user(const char *s, size_t count, unsigned int base,
						    u32 *res)
{
	return kstrtouint_from_user(s, count, base, res);
}
