// LZO1X-1 and LZO-RLE: a byte-oriented LZ77 codec. Version 0 is plain
// LZO1X-1; version 1 (LZO-RLE) adds an instruction for long runs of zero
// bytes and announces itself with the bytes 11 01 at the start of the
// stream. One decompressor reads both. Nothing here allocates or locks:
// the work area and the buffers belong to the caller, and any context may
// call these routines.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// The compressor's hash table: 8192 16-bit chunk offsets.
#define LZO1X_1_MEM_COMPRESS (8192 * sizeof(unsigned short))
#define LZO1X_MEM_COMPRESS LZO1X_1_MEM_COMPRESS

// Output space the unchecked compressors may need for x input bytes.
#define lzo1x_worst_compress(x) ((x) + ((x) / 16) + 64 + 3 + 2)

#define LZO_E_OK 0
#define LZO_E_ERROR (-1)
#define LZO_E_INPUT_OVERRUN (-4)
#define LZO_E_OUTPUT_OVERRUN (-5)
#define LZO_E_LOOKBEHIND_OVERRUN (-6)
#define LZO_E_INPUT_NOT_CONSUMED (-8)

__BEGIN_DECLS
// Version 0; out must hold lzo1x_worst_compress(in_len) bytes. *out_len
// receives the compressed length. Returns LZO_E_OK.
int lzo1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len,
		     void *wrkmem);
// Version 1 (LZO-RLE), as above.
int lzorle1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len,
			void *wrkmem);
// Checked forms: *out_len is the capacity of out on entry and the
// compressed length on success; LZO_E_OUTPUT_OVERRUN when it would not fit.
int lzo1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len,
			  void *wrkmem);
int lzorle1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
			     size_t *out_len, void *wrkmem);
// Either version. *out_len is the capacity of out on entry and the decoded
// length on return, also after an error. Returns LZO_E_OK or a negative
// LZO_E_* code; never reads or writes outside the given buffers.
int lzo1x_decompress_safe(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len);
__END_DECLS
