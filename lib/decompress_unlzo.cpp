// The lzop decompressor: the lzop file header, then blocks of at most
// 256 KiB, each stored or LZO1X-compressed. The header and block
// checksums are skipped, not checked.
#include <orvek/decompress/unlzo.h>
#include <orvek/init.h>
#include <orvek/lzo.h>
#include <orvek/slab.h>
#include <orvek/string.h>

#define LZO_BLOCK_SIZE (256 * 1024l)
#define HEADER_HAS_FILTER 0x00000800u
#define HEADER_SIZE_MIN (9 + 7 + 4 + 8 + 1 + 4)
#define HEADER_SIZE_MAX (9 + 7 + 1 + 8 + 8 + 4 + 1 + 255 + 4)

static const unsigned char lzop_magic[] = {0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a};

static inline u16 get_be16(const u8 *p)
{
	return (u16)((p[0] << 8) | p[1]);
}

static inline u32 get_be32(const u8 *p)
{
	return ((u32)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// 1 and the header's length in *skip when input starts with a valid lzop
// header that lies wholly within in_len bytes, else 0.
static int __init parse_header(const u8 *input, long *skip, long in_len)
{
	const u8 *parse = input;
	const u8 *end = input + in_len;
	u16 version;
	int l;

	if (in_len < HEADER_SIZE_MIN)
		return 0;
	for (l = 0; l < 9; l++)
		if (*parse++ != lzop_magic[l])
			return 0;
	// Version, library version, version needed to extract, method.
	version = get_be16(parse);
	parse += 7;
	if (version >= 0x0940)
		parse++; // level
	if (get_be32(parse) & HEADER_HAS_FILTER)
		parse += 8; // flags and filter
	else
		parse += 4; // flags
	// Mode, modification time (and its high half) and the name length.
	if (end - parse < 8 + 1 + 4)
		return 0;
	parse += 8;
	if (version >= 0x0940)
		parse += 4;
	l = *parse++;
	// The name and the header checksum.
	if (end - parse < l + 4)
		return 0;
	parse += l + 4;
	*skip = parse - input;
	return 1;
}

int __init unlzo(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
		 unsigned char *output, long *posp, decompress_error_fn error)
{
	long skip = 0;
	u32 src_len, dst_len;
	size_t tmp;
	u8 *in_buf, *in_buf_save, *out_buf;
	int ret = -1;

	if (output) {
		out_buf = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit;
	} else {
		out_buf = static_cast<u8 *>(kvmalloc(LZO_BLOCK_SIZE, GFP_KERNEL));
		if (!out_buf) {
			error("Could not allocate output buffer");
			goto exit;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		goto exit_1;
	} else if (input) {
		in_buf = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		in_buf = static_cast<u8 *>(kvmalloc(lzo1x_worst_compress(LZO_BLOCK_SIZE), GFP_KERNEL));
		if (!in_buf) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	in_buf_save = in_buf;

	if (posp)
		*posp = 0;

	if (fill) {
		// Read the header at an offset, so that what follows it can be
		// moved down to the start of the buffer without overlap.
		in_buf += HEADER_SIZE_MAX;
		in_len = fill(in_buf, HEADER_SIZE_MAX);
	}

	if (!parse_header(in_buf, &skip, in_len)) {
		error("invalid header");
		goto exit_2;
	}
	in_buf += skip;
	in_len -= skip;

	if (fill) {
		memcpy(in_buf_save, in_buf, in_len);
		in_buf = in_buf_save;
	}

	if (posp)
		*posp = skip;

	for (;;) {
		if (fill && in_len < 4) {
			skip = fill(in_buf + in_len, 4 - in_len);
			if (skip > 0)
				in_len += skip;
		}
		if (in_len < 4) {
			error("file corrupted");
			goto exit_2;
		}
		dst_len = get_be32(in_buf);
		in_buf += 4;
		in_len -= 4;

		if (dst_len == 0) {
			if (posp)
				*posp += 4;
			break;
		}
		if (dst_len > LZO_BLOCK_SIZE) {
			error("dest len longer than block size");
			goto exit_2;
		}

		// Compressed length, then a checksum that is skipped.
		if (fill && in_len < 8) {
			skip = fill(in_buf + in_len, 8 - in_len);
			if (skip > 0)
				in_len += skip;
		}
		if (in_len < 8) {
			error("file corrupted");
			goto exit_2;
		}
		src_len = get_be32(in_buf);
		in_buf += 8;
		in_len -= 8;

		if (src_len == 0 || src_len > dst_len) {
			error("file corrupted");
			goto exit_2;
		}

		if (fill && in_len < (long)src_len) {
			skip = fill(in_buf + in_len, src_len - in_len);
			if (skip > 0)
				in_len += skip;
		}
		if (in_len < (long)src_len) {
			error("file corrupted");
			goto exit_2;
		}

		// A block that did not compress is stored as it is.
		if (dst_len == src_len) {
			memcpy(out_buf, in_buf, src_len);
		} else {
			tmp = dst_len;
			int r = lzo1x_decompress_safe(in_buf, src_len, out_buf, &tmp);
			if (r != LZO_E_OK || dst_len != tmp) {
				error("Compressed data violation");
				goto exit_2;
			}
		}

		if (flush && flush(out_buf, dst_len) != (long)dst_len)
			goto exit_2;
		if (output)
			out_buf += dst_len;
		if (posp)
			*posp += src_len + 12;

		in_buf += src_len;
		in_len -= src_len;
		if (fill) {
			memmove(in_buf_save, in_buf, in_len);
			in_buf = in_buf_save;
		}
	}

	ret = 0;
exit_2:
	if (!input)
		kvfree(in_buf_save);
exit_1:
	if (!output)
		kvfree(out_buf);
exit:
	return ret;
}
