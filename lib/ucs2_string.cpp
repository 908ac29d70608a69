#include <orvek/ucs2_string.h>

unsigned long ucs2_strnlen(const ucs2_char_t *s, size_t maxlength)
{
	unsigned long length = 0;

	while (length < maxlength && s[length])
		length++;
	return length;
}

unsigned long ucs2_strlen(const ucs2_char_t *s)
{
	return ucs2_strnlen(s, ~0UL);
}

unsigned long ucs2_strsize(const ucs2_char_t *data, unsigned long maxlength)
{
	return ucs2_strnlen(data, maxlength / sizeof(ucs2_char_t)) * sizeof(ucs2_char_t);
}

int ucs2_strncmp(const ucs2_char_t *a, const ucs2_char_t *b, size_t len)
{
	for (; len; len--, a++, b++) {
		if (*a < *b)
			return -1;
		if (*a > *b)
			return 1;
		if (!*a)
			return 0;
	}
	return 0;
}

static unsigned int utf8_units(ucs2_char_t c)
{
	if (c <= 0x7f)
		return 1;
	if (c <= 0x7ff)
		return 2;
	return 3;
}

unsigned long ucs2_utf8size(const ucs2_char_t *src)
{
	unsigned long size = 0;

	for (; *src; src++)
		size += utf8_units(*src);
	return size;
}

/*
 * Each unit is encoded on its own; surrogate pairs are not combined.
 * A unit that does not fit is replaced by the terminator; an exactly full
 * buffer gets no terminator.
 */
unsigned long ucs2_as_utf8(u8 *dest, const ucs2_char_t *src, unsigned long maxlength)
{
	unsigned long limit = ucs2_strnlen(src, maxlength);
	unsigned long j = 0;

	if (!maxlength)
		return 0;
	for (unsigned long i = 0; i < limit; i++) {
		ucs2_char_t c = src[i];
		unsigned int need = utf8_units(c);

		if (maxlength - j < need) {
			dest[j] = 0;
			return j;
		}
		if (need == 1) {
			dest[j++] = (u8)c;
		} else if (need == 2) {
			dest[j++] = (u8)(0xc0 | (c >> 6));
			dest[j++] = (u8)(0x80 | (c & 0x3f));
		} else {
			dest[j++] = (u8)(0xe0 | (c >> 12));
			dest[j++] = (u8)(0x80 | ((c >> 6) & 0x3f));
			dest[j++] = (u8)(0x80 | (c & 0x3f));
		}
	}
	if (j < maxlength)
		dest[j] = 0;
	return j;
}
