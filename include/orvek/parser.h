// Token tables for option strings (mount options, key descriptions): each
// entry's pattern is literal text with up to three printf-like captures
// ("%s", "%Ns", "%d", "%u", "%o", "%x", "%%"), matched against a whole
// option by match_token.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// A piece of a string: from its first byte to behind its last. Not
// NUL-terminated.
typedef struct {
	char *from;
	char *to;
} substring_t;

struct match_token {
	int token;
	const char *pattern;
};

// A table is an array of match_token ended by an entry whose pattern is
// null; that entry's token is returned when nothing matches.
typedef struct match_token match_table_t[];

// Callers pass at least this many substring_t to match_token.
#define MAX_OPT_ARGS 3

__BEGIN_DECLS

int match_token(char *s, const match_table_t table, substring_t args[]);

// Converters of a captured piece: 0 and the value stored, or -EINVAL (no
// number), -ERANGE (does not fit) or -ENOMEM (the piece's copy failed).
// They allocate with GFP_KERNEL and may sleep.
[[nodiscard]] int match_int(substring_t *s, int *result);
[[nodiscard]] int match_uint(substring_t *s, unsigned int *result);
[[nodiscard]] int match_u64(substring_t *s, u64 *result);
[[nodiscard]] int match_octal(substring_t *s, int *result);
[[nodiscard]] int match_hex(substring_t *s, int *result);

bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
char *match_strdup(const substring_t *s);

__END_DECLS
