// Hexadecimal conversion and hex-dump lines. Allocation-free; any context.
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/hexdump.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>

const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

// Branch-free, so that decoding secret material (keys) leaks no timing:
// each range test becomes a sign mask of two subtractions.
int hex_to_bin(unsigned char ch)
{
	unsigned char cu = ch & 0xdf;

	return -1 + ((ch - '0' + 1) & (unsigned int)((ch - '9' - 1) & ('0' - 1 - ch)) >> 8) +
	       ((cu - 'A' + 11) & (unsigned int)((cu - 'F' - 1) & ('A' - 1 - cu)) >> 8);
}

int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin((unsigned char)*src++);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin((unsigned char)*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}

char *bin2hex(char *dst, const void *src, size_t count)
{
	const u8 *s = (const u8 *)src;

	while (count--)
		dst = hex_byte_pack(dst, *s++);
	return dst;
}

namespace {

template <typename T>
T get_unaligned(const u8 *p)
{
	T v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

} // namespace

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	int ngroups, ascii_column, j;
	size_t lx = 0;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = (size_t)rowsize;
	if (groupsize < 1 || groupsize > 8 || (groupsize & (groupsize - 1)) || len % (size_t)groupsize)
		groupsize = 1;

	ngroups = (int)len / groupsize;
	ascii_column = rowsize * 2 + rowsize / groupsize + 1;

	if (!linebuflen)
		goto overflow1;
	if (!len)
		goto nil;

	if (groupsize > 1) {
		for (j = 0; j < ngroups; j++) {
			const char *sep = j ? " " : "";
			const u8 *g = ptr + (size_t)j * (size_t)groupsize;
			int ret;

			if (groupsize == 8)
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%16.16llx", sep,
					       get_unaligned<u64>(g));
			else if (groupsize == 4)
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%8.8x", sep,
					       get_unaligned<u32>(g));
			else
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%4.4x", sep,
					       get_unaligned<u16>(g));
			if ((size_t)ret >= linebuflen - lx)
				goto overflow1;
			lx += (size_t)ret;
		}
	} else {
		for (j = 0; j < (int)len; j++) {
			if (linebuflen < lx + 2)
				goto overflow2;
			u8 ch = ptr[j];
			linebuf[lx++] = hex_asc_hi(ch);
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = hex_asc_lo(ch);
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = ' ';
		}
		if (j)
			lx--;
	}
	if (!ascii)
		goto nil;

	while (lx < (size_t)ascii_column) {
		if (linebuflen < lx + 2)
			goto overflow2;
		linebuf[lx++] = ' ';
	}
	for (j = 0; j < (int)len; j++) {
		if (linebuflen < lx + 2)
			goto overflow2;
		u8 ch = ptr[j];
		linebuf[lx++] = (isascii(ch) && isprint(ch)) ? (char)ch : '.';
	}
nil:
	linebuf[lx] = '\0';
	return (int)lx;
overflow2:
	linebuf[lx++] = '\0';
overflow1:
	return ascii ? ascii_column + (int)len : (groupsize * 2 + 1) * ngroups - 1;
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	hex_dump_rows(prefix_type, rowsize, groupsize, buf, len, ascii, [&](const char *row, const char *text) {
		printk("%s%s%s%s\n", level, prefix_str, row, text);
		return 0;
	});
}
