// Finding a file inside the uncompressed cpio ("newc") part of the initial
// RAM disk at early boot, before any file system exists. Allocates
// nothing and copies no data: the result points into the image.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define MAX_CPIO_FILE_NAME 18

struct cpio_data {
	void *data; // NULL when nothing was found
	size_t size;
	// The found file's name after the searched path, truncated.
	char name[MAX_CPIO_FILE_NAME];
};

__BEGIN_DECLS
// The first regular file in data[0, len) whose name starts with path.
// When one is found and nextoff is given, *nextoff is the offset of the
// header after it, where a further search can start.
struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff);
__END_DECLS
