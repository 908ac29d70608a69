// Boot memory: the large system hash tables.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define HASH_EARLY 0x00000001  // allocate from boot memory
#define HASH_ZERO 0x00000004   // zero the table

__BEGIN_DECLS
// A table of about numentries buckets (scaled from memory when 0), between
// low_limit and high_limit; log2 of the size into *hash_shift.
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
__END_DECLS
