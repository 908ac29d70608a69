// The boot-time decompressors' common calling contract, and the choice of
// decompressor by the first two bytes of a compressed image.
//
// A decompressor takes input either as len bytes already at inbuf (with
// fill called for more when it needs it) or, with inbuf NULL, through fill
// alone into a buffer of its own. fill(buf, size) reads at most size
// bytes and returns the count, or a negative number on error; a NULL fill
// means the input is complete. Output goes either to outbuf, which must be
// large enough, or, with flush given, in pieces to flush(buf, size), which
// must return size. *posp (when given) receives the input bytes consumed,
// counted from inbuf or from the last buffer filled, so that a caller can
// go on with what follows. error(message) is called with a constant text
// before a failure is returned. 0 means success, a negative number
// failure. Boot-time code: single-threaded, and all memory is released
// before the call returns.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef long (*decompress_fill_fn)(void *buf, unsigned long size);
typedef long (*decompress_flush_fn)(void *buf, unsigned long size);
typedef void (*decompress_error_fn)(const char *message);

typedef int (*decompress_fn)(unsigned char *inbuf, long len, decompress_fill_fn fill,
			     decompress_flush_fn flush, unsigned char *outbuf, long *posp,
			     decompress_error_fn error);

struct compress_format {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompressor;
};

__BEGIN_DECLS
// The decompressor whose magic matches the first two bytes of inbuf, and
// its format name in *name; NULL (and *name NULL) for fewer than two bytes
// or an unknown magic.
decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name);
__END_DECLS
