// The gzip decompressor: the member header is read here, the deflate data
// is inflated by zlib (raw mode, 32 KiB window). The trailer's CRC and
// size are counted as consumed but not checked.
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <orvek/decompress/inflate.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>

#define GZIP_IOBUF_SIZE (16 * 1024)
#define GZIP_OUTBUF_SIZE (32 * 1024)
#define GZIP_HEADER_SIZE 10
#define GZIP_TRAILER_SIZE 8
#define GZIP_FLAG_NAME 0x08

static long __init nofill(void *, unsigned long)
{
	return -1;
}

// zlib's memory (its inflate state, and the history window it keeps
// between calls) comes from the kernel allocator. zlib allocates the
// window in the first inflate call that does not finish the stream; a
// call with Z_FINISH that does finish it needs none. So without a flush
// callback, where the output buffer holds all output, each call asks to
// finish: a stream whose input is all in the buffer is inflated in one
// call, with the inflate state as the only allocation. Input that
// arrives in pieces through fill still needs the window, as zlib reads
// back references only from its window or the current call's output.
static voidpf __init gunzip_zalloc(voidpf, uInt items, uInt size)
{
	return kmalloc_array(items, size, GFP_KERNEL);
}

static void __init gunzip_zfree(voidpf, voidpf p)
{
	kfree(p);
}

int __init __gunzip(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
		    unsigned char *out_buf, long out_len, long *pos, decompress_error_fn error)
{
	unsigned char *zbuf;
	z_stream *strm;
	unsigned long out_limit;
	int rc;

	if (flush) {
		out_limit = GZIP_OUTBUF_SIZE;
		out_buf = static_cast<unsigned char *>(kmalloc(out_limit, GFP_KERNEL));
	} else if (out_len) {
		out_limit = out_len;
	} else {
		// No limit: everything up to the end of the address space.
		out_limit = UINTPTR_MAX - (uintptr_t)out_buf;
	}
	if (!out_buf) {
		error("Out of memory while allocating output buffer");
		return -1;
	}

	if (buf) {
		zbuf = buf;
	} else {
		zbuf = static_cast<unsigned char *>(kmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL));
		len = 0;
	}
	if (!zbuf) {
		error("Out of memory while allocating input buffer");
		rc = -1;
		goto free_out;
	}

	strm = static_cast<z_stream *>(kzalloc(sizeof(*strm), GFP_KERNEL));
	if (!strm) {
		error("Out of memory while allocating z_stream");
		rc = -1;
		goto free_in;
	}
	strm->zalloc = gunzip_zalloc;
	strm->zfree = gunzip_zfree;

	if (!fill)
		fill = nofill;
	if (len == 0)
		len = fill(zbuf, GZIP_IOBUF_SIZE);

	if (len < GZIP_HEADER_SIZE || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 8) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		rc = -1;
		goto free_strm;
	}

	strm->next_in = zbuf + GZIP_HEADER_SIZE;
	strm->avail_in = len - GZIP_HEADER_SIZE;
	// Only the file name is skipped; other optional fields reach inflate
	// and fail there.
	if (zbuf[3] & GZIP_FLAG_NAME) {
		do {
			if (strm->avail_in == 0) {
				error("header error");
				rc = -1;
				goto free_strm;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}

	rc = inflateInit2(strm, -MAX_WBITS);
	if (rc != Z_OK) {
		error("Out of memory while allocating workspace");
		rc = -1;
		goto free_strm;
	}
	strm->next_out = out_buf;

	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			len = fill(zbuf, GZIP_IOBUF_SIZE);
			if (len < 0) {
				rc = -1;
				error("read error");
				break;
			}
			strm->next_in = zbuf;
			strm->avail_in = len;
		}
		// zlib counts output space in 32 bits; an unlimited buffer is
		// offered in pieces, the history staying in zlib's window.
		strm->avail_out = min_t(unsigned long, out_limit - (strm->next_out - out_buf), UINT32_MAX);
		rc = inflate(strm, flush ? Z_NO_FLUSH : Z_FINISH);
		// A call asked to finish that ran out of input, or out of the
		// piece of output it was offered, is not an error: go on.
		if (rc == Z_BUF_ERROR && !flush &&
		    (strm->avail_in == 0 ||
		     (strm->avail_out == 0 && (unsigned long)(strm->next_out - out_buf) < out_limit)))
			rc = Z_OK;

		if (flush && strm->next_out > out_buf) {
			long l = strm->next_out - out_buf;
			if (l != flush(out_buf, l)) {
				rc = -1;
				error("write error");
				break;
			}
			strm->next_out = out_buf;
		}

		if (rc == Z_STREAM_END) {
			rc = 0;
			break;
		} else if (rc == Z_MEM_ERROR) {
			// The window, allocated by the first call that leaves the
			// stream unfinished.
			error("Out of memory while allocating workspace");
			rc = -1;
		} else if (rc != Z_OK) {
			error("uncompression error");
			rc = -1;
		}
	}

	inflateEnd(strm);
	if (pos)
		*pos = strm->next_in - zbuf + GZIP_TRAILER_SIZE;

free_strm:
	kfree(strm);
free_in:
	if (!buf)
		kfree(zbuf);
free_out:
	if (flush)
		kfree(out_buf);
	return rc;
}

int __init gunzip(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
		  unsigned char *out_buf, long *pos, decompress_error_fn error)
{
	return __gunzip(buf, len, fill, flush, out_buf, 0, pos, error);
}
