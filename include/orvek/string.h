// C-string and byte-array routines. Bytes are unsigned, there is no
// locale; case and class questions go to the table of <orvek/ctype.h>.
// None of these takes a lock or allocates: any context may call them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS

// Copy, fill and move: the x86 support code provides them.
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
void *__memcpy(void *dest, const void *src, size_t n);
void *__memmove(void *dest, const void *src, size_t n);
void *__memset(void *s, int c, size_t n);

// Copying and concatenation.
ssize_t strscpy(char *dest, const char *src, size_t count);
ssize_t strscpy_pad(char *dest, const char *src, size_t count);
size_t strlcpy(char *dest, const char *src, size_t size);
size_t strlcat(char *dest, const char *src, size_t count);
char *strcpy(char *dest, const char *src);
char *stpcpy(char *dest, const char *src);
char *strncpy(char *dest, const char *src, size_t count);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t count);

// Comparison.
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t len);
int memcmp(const void *a, const void *b, size_t count);
int bcmp(const void *a, const void *b, size_t count);
bool sysfs_streq(const char *a, const char *b);
int match_string(const char *const *array, size_t n, const char *s);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);

// Searching.
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t count);
char *strchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strnchr(const char *s, size_t count, int c);
char *strnchrnul(const char *s, size_t count, int c);
char *strrchr(const char *s, int c);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *s, const char *set);
char *strsep(char **s, const char *delims);
char *strstr(const char *s, const char *sub);
char *strnstr(const char *s, const char *sub, size_t len);
void *memchr(const void *p, int c, size_t n);
void *memscan(void *p, int c, size_t n);
void *memchr_inv(const void *p, int c, size_t n);

// Editing in place.
char *strreplace(char *s, char old, char repl);
char *skip_spaces(const char *s);
char *strim(char *s);

__END_DECLS

// Matches against a whole array of names, its size taken from its type.
#define sysfs_match_string(a, s) __sysfs_match_string(a, ARRAY_SIZE(a), s)
