// Choice of the boot-time decompressor by the magic bytes that start a
// compressed image.
#include <orvek/decompress/bunzip2.h>
#include <orvek/decompress/generic.h>
#include <orvek/decompress/inflate.h>
#include <orvek/decompress/unlz4.h>
#include <orvek/decompress/unlzma.h>
#include <orvek/decompress/unlzo.h>
#include <orvek/decompress/unxz.h>
#include <orvek/decompress/unzstd.h>
#include <orvek/init.h>
#include <orvek/printk.h>

// Searched in order; the all-zero entry ends the table. 1F 9E (old gzip)
// selects gunzip, which then rejects it.
static const struct compress_format compressed_formats[] __initconst = {
	{{0x1f, 0x8b}, "gzip", gunzip},
	{{0x1f, 0x9e}, "gzip", gunzip},
	{{0x42, 0x5a}, "bzip2", bunzip2},
	{{0x5d, 0x00}, "lzma", unlzma},
	{{0xfd, 0x37}, "xz", unxz},
	{{0x89, 0x4c}, "lzo", unlzo},
	{{0x02, 0x21}, "lz4", unlz4},
	{{0x28, 0xb5}, "zstd", unzstd},
	{{0, 0}, nullptr, nullptr},
};

decompress_fn __init decompress_method(const unsigned char *inbuf, long len, const char **name)
{
	const struct compress_format *cf;

	if (len < 2) {
		if (name)
			*name = nullptr;
		return nullptr;
	}

	pr_debug("Compressed data magic: %#.2x %#.2x\n", inbuf[0], inbuf[1]);

	for (cf = compressed_formats; cf->name; cf++) {
		if (!__builtin_memcmp(inbuf, cf->magic, 2))
			break;
	}
	if (name)
		*name = cf->name;
	return cf->decompressor;
}
