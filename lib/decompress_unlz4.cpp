// The LZ4 legacy-frame decompressor: the frame is a 4-byte magic and then
// chunks of a 4-byte compressed size and an LZ4 block that decodes to at
// most 8 MiB, decoded by lz4. A chunk size equal to the magic starts a
// concatenated frame.
#include <stddef.h>
#include <stdint.h>
#include <lz4.h>

#include <orvek/decompress/unlz4.h>
#include <orvek/init.h>
#include <orvek/slab.h>

#define LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE (8 << 20)
#define ARCHIVE_MAGICNUMBER 0x184c2102u

static inline u32 get_le32(const u8 *p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
}

// The decoded size of an LZ4 block, found by walking its sequences
// without copying anything, or -1 when the block is malformed. lz4's
// decoder copies in whole words and may write past the last byte it
// produces when told the output reaches further: a caller's buffer is
// therefore offered with exactly this size.
static long __init lz4_block_size(const u8 *src, size_t len)
{
	const u8 *ip = src, *end = src + len;
	size_t total = 0;

	for (;;) {
		if (ip >= end)
			return -1;
		unsigned token = *ip++;
		size_t lit = token >> 4;
		if (lit == 15) {
			u8 b;
			do {
				if (ip >= end)
					return -1;
				b = *ip++;
				lit += b;
			} while (b == 255);
		}
		if (lit > (size_t)(end - ip))
			return -1;
		ip += lit;
		total += lit;
		if (ip == end)
			break;
		if (end - ip < 2)
			return -1;
		ip += 2; // offset
		size_t match = (token & 15) + 4;
		if ((token & 15) == 15) {
			u8 b;
			do {
				if (ip >= end)
					return -1;
				b = *ip++;
				match += b;
			} while (b == 255);
		}
		total += match;
		if (total > LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE)
			return -1;
	}
	return total <= LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE ? (long)total : -1;
}

int __init unlz4(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
		 unsigned char *output, long *posp, decompress_error_fn error)
{
	int ret = -1;
	size_t chunksize = 0;
	const size_t uncomp_chunksize = LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE;
	const size_t in_bufsize = LZ4_compressBound(uncomp_chunksize);
	u8 *inp, *inp_start, *outp;
	long size = in_len;
	long dest_len;

	if (output) {
		outp = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit_0;
	} else {
		outp = static_cast<u8 *>(kvmalloc(uncomp_chunksize, GFP_KERNEL));
		if (!outp) {
			error("Could not allocate output buffer");
			goto exit_0;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided,");
		goto exit_1;
	} else if (input) {
		inp = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		inp = static_cast<u8 *>(kvmalloc(in_bufsize, GFP_KERNEL));
		if (!inp) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	inp_start = inp;

	if (posp)
		*posp = 0;

	if (fill) {
		size = fill(inp, 4);
		if (size < 4) {
			error("data corrupted");
			goto exit_2;
		}
	} else if (size < 4) {
		error("invalid header");
		goto exit_2;
	}

	if (get_le32(inp) != ARCHIVE_MAGICNUMBER) {
		error("invalid header");
		goto exit_2;
	}
	if (!fill) {
		inp += 4;
		size -= 4;
	}
	if (posp)
		*posp += 4;

	for (;;) {
		if (fill) {
			size = fill(inp, 4);
			if (size == 0)
				break;
			if (size < 4) {
				error("data corrupted");
				goto exit_2;
			}
		} else if (size < 4) {
			break;
		}

		chunksize = get_le32(inp);
		if (chunksize == ARCHIVE_MAGICNUMBER) {
			if (!fill) {
				inp += 4;
				size -= 4;
			}
			if (posp)
				*posp += 4;
			continue;
		}
		if (!fill && chunksize == 0)
			break;

		if (posp)
			*posp += 4;

		if (!fill) {
			inp += 4;
			size -= 4;
			// Checked before decoding: the decoder must not read
			// past the caller's input.
			if (chunksize > (size_t)size) {
				error("data corrupted");
				goto exit_2;
			}
		} else {
			if (chunksize > in_bufsize) {
				error("chunk length is longer than allocated");
				goto exit_2;
			}
			size = fill(inp, chunksize);
			if (size < (long)chunksize) {
				error("data corrupted");
				goto exit_2;
			}
		}

		if (output) {
			dest_len = lz4_block_size(inp, chunksize);
			if (dest_len >= 0)
				dest_len = LZ4_decompress_safe(reinterpret_cast<const char *>(inp),
							       reinterpret_cast<char *>(outp), (int)chunksize,
							       (int)dest_len);
		} else {
			dest_len = LZ4_decompress_safe(reinterpret_cast<const char *>(inp),
						       reinterpret_cast<char *>(outp), (int)chunksize,
						       (int)uncomp_chunksize);
		}
		if (dest_len < 0) {
			error("Decoding failed");
			ret = (int)dest_len;
			goto exit_2;
		}

		if (flush && flush(outp, dest_len) != dest_len)
			goto exit_2;
		if (output)
			outp += dest_len;
		if (posp)
			*posp += chunksize;

		if (!fill) {
			size -= chunksize;
			if (size == 0)
				break;
			inp += chunksize;
		}
	}
	ret = 0;
exit_2:
	if (!input)
		kvfree(inp_start);
exit_1:
	if (!output)
		kvfree(outp);
exit_0:
	return ret;
}
