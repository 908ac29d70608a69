// The raw LZMA (the 13-byte header format) decompressor.
#pragma once

#include <orvek/decompress/generic.h>

__BEGIN_DECLS
int unlzma(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
           unsigned char *outbuf, long *posp, decompress_error_fn error);
__END_DECLS
