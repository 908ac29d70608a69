// The gzip decompressor.
#pragma once

#include <orvek/decompress/generic.h>

__BEGIN_DECLS
int gunzip(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *outbuf, long *pos, decompress_error_fn error);
// As gunzip, writing at most out_len bytes to outbuf (0: no limit).
int __gunzip(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	     unsigned char *outbuf, long out_len, long *pos, decompress_error_fn error);
__END_DECLS
