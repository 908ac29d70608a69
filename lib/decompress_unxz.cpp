// The .xz decompressor: one .xz stream decoded by liblzma, its memory from
// the kernel allocator. Decoding stops at the end of the first stream, and
// the bytes consumed are reported so that the caller can go on with what
// follows.
#include <stddef.h>
#include <stdint.h>
#include <lzma.h>

#include <orvek/decompress/unxz.h>
#include <orvek/init.h>
#include <orvek/slab.h>

#define XZ_IOBUF_SIZE 4096

// Dictionaries reach tens of MiB: they may be virtually contiguous.
static void *__init unxz_alloc(void *, size_t nmemb, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(nmemb, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, GFP_KERNEL);
}

static void __init unxz_free(void *, void *p)
{
	kvfree(p);
}

static const lzma_allocator unxz_allocator = {unxz_alloc, unxz_free, nullptr};

static int __init unxz_result(lzma_ret ret, decompress_error_fn error)
{
	switch (ret) {
	case LZMA_STREAM_END:
		return 0;
	case LZMA_MEM_ERROR:
		error("XZ decompressor ran out of memory");
		break;
	case LZMA_FORMAT_ERROR:
		error("Input is not in the XZ format (wrong magic bytes)");
		break;
	case LZMA_OPTIONS_ERROR:
		error("Input was encoded with settings that are not supported by this XZ decoder");
		break;
	case LZMA_DATA_ERROR:
	case LZMA_BUF_ERROR:
		error("XZ-compressed data is corrupt");
		break;
	default:
		error("Bug in the XZ decompressor");
		break;
	}
	return -1;
}

// The whole stream is in memory and the output buffer is large enough:
// one decoder run.
static int __init unxz_single(unsigned char *in, long in_size, unsigned char *out, long *in_used,
			      decompress_error_fn error)
{
	uint64_t memlimit = UINT64_MAX;
	size_t in_pos = 0, out_pos = 0;
	size_t out_size = UINTPTR_MAX - (uintptr_t)out;
	lzma_ret ret;

	if (in_size < 0)
		in_size = 0;
	ret = lzma_stream_buffer_decode(&memlimit, 0, &unxz_allocator, in, &in_pos, in_size, out, &out_pos,
					out_size);
	if (in_used)
		*in_used += in_pos;
	return unxz_result(ret == LZMA_OK ? LZMA_STREAM_END : ret, error);
}

int __init unxz(unsigned char *in, long in_size, decompress_fill_fn fill, decompress_flush_fn flush,
		unsigned char *out, long *in_used, decompress_error_fn error)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	unsigned char *in_buf = in, *out_buf = out;
	size_t out_size;
	lzma_ret ret;

	if (in_used)
		*in_used = 0;

	if (!fill && !flush)
		return unxz_single(in, in_size, out, in_used, error);

	strm.allocator = &unxz_allocator;
	ret = lzma_stream_decoder(&strm, UINT64_MAX, 0);
	if (ret != LZMA_OK) {
		error("XZ decompressor ran out of memory");
		return -1;
	}

	if (flush) {
		out_size = XZ_IOBUF_SIZE;
		out_buf = static_cast<unsigned char *>(kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL));
		if (!out_buf) {
			error("XZ decompressor ran out of memory");
			lzma_end(&strm);
			return -1;
		}
	} else {
		out_size = UINTPTR_MAX - (uintptr_t)out;
	}

	if (!in) {
		in_buf = static_cast<unsigned char *>(kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL));
		if (!in_buf) {
			error("XZ decompressor ran out of memory");
			if (flush)
				kfree(out_buf);
			lzma_end(&strm);
			return -1;
		}
		in_size = 0;
	}

	strm.next_in = in_buf;
	strm.avail_in = in_size > 0 ? in_size : 0;
	strm.next_out = out_buf;
	strm.avail_out = out_size;

	do {
		if (strm.avail_in == 0 && fill) {
			if (in_used)
				*in_used += strm.next_in - in_buf;
			long n = fill(in_buf, XZ_IOBUF_SIZE);
			if (n < 0) {
				// Nothing was consumed from the failed read.
				strm.next_in = in_buf;
				ret = LZMA_BUF_ERROR;
				break;
			}
			strm.next_in = in_buf;
			strm.avail_in = n;
		}

		ret = lzma_code(&strm, LZMA_RUN);

		size_t pending = strm.next_out - out_buf;
		if (flush && (strm.avail_out == 0 || (ret != LZMA_OK && pending > 0))) {
			if (flush(out_buf, pending) != (long)pending)
				ret = LZMA_BUF_ERROR;
			strm.next_out = out_buf;
			strm.avail_out = out_size;
		}
	} while (ret == LZMA_OK);

	if (flush)
		kfree(out_buf);
	if (in_used)
		*in_used += strm.next_in - in_buf;
	if (!in)
		kfree(in_buf);
	lzma_end(&strm);
	return unxz_result(ret, error);
}
