// The Zstandard decompressor: the first frame of the input, decoded by
// zstd either in one shot (the whole input in memory and an output buffer
// large enough) or as a stream through a workspace sized for the frame's
// window. All of zstd's memory comes from these static workspaces.
#include <stddef.h>
#include <stdint.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <orvek/decompress/unzstd.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>

#define ZSTD_IOBUF_SIZE (1 << 17)
#define ZSTD_WINDOWSIZE_MAX (1ull << 31)
#define ZSTD_WINDOWLOG_ACCEPTED 31

static int __init handle_zstd_error(size_t ret, decompress_error_fn error)
{
	if (!ZSTD_isError(ret))
		return 0;

	switch (ZSTD_getErrorCode(ret)) {
	case ZSTD_error_memory_allocation:
		error("ZSTD decompressor ran out of memory");
		break;
	case ZSTD_error_prefix_unknown:
		error("Input is not in the ZSTD format (wrong magic bytes)");
		break;
	case ZSTD_error_dstSize_tooSmall:
	case ZSTD_error_corruption_detected:
	case ZSTD_error_checksum_wrong:
		error("ZSTD-compressed data is corrupt");
		break;
	default:
		error("ZSTD-compressed data is probably corrupt");
		break;
	}
	return -1;
}

static int __init decompress_single(const u8 *in_buf, long in_len, u8 *out_buf, size_t out_len, long *in_pos,
				    decompress_error_fn error)
{
	const size_t wksp_size = ZSTD_estimateDCtxSize();
	void *wksp = kvmalloc(wksp_size, GFP_KERNEL);
	ZSTD_DCtx *dctx = wksp ? ZSTD_initStaticDCtx(wksp, wksp_size) : nullptr;
	size_t ret;
	int err;

	if (!dctx) {
		error("Out of memory while allocating zstd_dctx");
		err = -1;
		goto out;
	}
	ret = ZSTD_findFrameCompressedSize(in_buf, in_len > 0 ? in_len : 0);
	err = handle_zstd_error(ret, error);
	if (err)
		goto out;
	in_len = (long)ret;

	ret = ZSTD_decompressDCtx(dctx, out_buf, out_len, in_buf, in_len);
	err = handle_zstd_error(ret, error);
	if (err)
		goto out;
	if (in_pos)
		*in_pos = in_len;
out:
	kvfree(wksp);
	return err;
}

int __init unzstd(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
		  unsigned char *out_buf, long *pos, decompress_error_fn error)
{
	// Unlimited: everything up to the last byte of the address space.
	size_t out_len = UINTPTR_MAX - (uintptr_t)out_buf;
	u8 *in_allocated = nullptr;
	u8 *out_allocated = nullptr;
	u8 *in_buf = buf;
	void *wksp = nullptr;
	size_t wksp_size;
	ZSTD_DStream *dstream;
	ZSTD_frameHeader header;
	ZSTD_inBuffer in;
	ZSTD_outBuffer out;
	size_t ret;
	int err = -1;

	// zstd keeps a block's literals in the output buffer, past the bytes
	// it has produced, when it is told the buffer reaches further: an
	// unlimited output would be written beyond the frame's end. The
	// limit is therefore the frame's declared size; a frame that
	// declares none goes through the stream decoder, which stages its
	// blocks in its own buffer.
	unsigned long long fcs = ZSTD_getFrameContentSize(buf, len > 0 ? len : 0);
	if (!fill && !flush && fcs != ZSTD_CONTENTSIZE_UNKNOWN) {
		if (fcs != ZSTD_CONTENTSIZE_ERROR)
			out_len = min_t(unsigned long long, out_len, fcs);
		return decompress_single(buf, len, out_buf, out_len, pos, error);
	}

	if (!buf) {
		in_allocated = static_cast<u8 *>(kmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL));
		if (!in_allocated) {
			error("Out of memory while allocating input buffer");
			goto out;
		}
		in_buf = in_allocated;
		len = 0;
	}
	if (fill) {
		len = fill(in_buf, ZSTD_IOBUF_SIZE);
		if (len < 0) {
			error("ZSTD-compressed data is truncated");
			goto out;
		}
	}
	if (flush) {
		out_allocated = static_cast<u8 *>(kmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL));
		if (!out_allocated) {
			error("Out of memory while allocating output buffer");
			goto out;
		}
		out_buf = out_allocated;
		out_len = ZSTD_IOBUF_SIZE;
	}

	in.src = in_buf;
	in.pos = 0;
	in.size = len > 0 ? len : 0;
	out.dst = out_buf;
	out.pos = 0;
	out.size = out_len;

	ret = ZSTD_getFrameHeader(&header, in.src, in.size);
	if (handle_zstd_error(ret, error))
		goto out;
	if (ret) {
		error("ZSTD-compressed data has an incomplete frame header");
		goto out;
	}
	if (!flush && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN)
		out.size = min_t(unsigned long long, out.size, header.frameContentSize);
	if (header.windowSize > ZSTD_WINDOWSIZE_MAX) {
		error("ZSTD-compressed data has too large a window size");
		goto out;
	}

	wksp_size = ZSTD_estimateDStreamSize(header.windowSize);
	wksp = kvmalloc(wksp_size, GFP_KERNEL);
	dstream = wksp ? ZSTD_initStaticDStream(wksp, wksp_size) : nullptr;
	if (!dstream) {
		error("Out of memory while allocating ZSTD_DStream");
		goto out;
	}
	// The workspace holds the frame's window; let the decoder accept
	// every window up to the limit checked above.
	ZSTD_DCtx_setParameter(dstream, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_ACCEPTED);

	if (pos)
		*pos = 0;
	for (;;) {
		bool starved = false;
		if (in.pos == in.size) {
			if (pos)
				*pos += in.pos;
			if (!fill || (len = fill(in_buf, ZSTD_IOBUF_SIZE)) < 0) {
				error("ZSTD-compressed data is truncated");
				goto out;
			}
			in.pos = 0;
			in.size = len;
			starved = !len;
		}
		size_t out_before = out.pos;
		ret = ZSTD_decompressStream(dstream, &out, &in);
		if (handle_zstd_error(ret, error))
			goto out;
		// An input that has ended with the frame incomplete would
		// otherwise be asked for more forever.
		if (starved && ret && out.pos == out_before) {
			error("ZSTD-compressed data is truncated");
			goto out;
		}
		if (flush && out.pos) {
			if ((long)out.pos != flush(out.dst, out.pos)) {
				error("Failed to flush()");
				goto out;
			}
			out.pos = 0;
		}
		if (!ret)
			break;
	}
	if (pos)
		*pos += in.pos;
	err = 0;
out:
	kvfree(wksp);
	kfree(in_allocated);
	kfree(out_allocated);
	return err;
}
