// Resources: ranges of the physical address space or of the I/O-port
// space that devices claim. The resource tree belongs to the device model;
// this header holds the record and its type bits as far as the I/O
// mapping helpers read them.
#pragma once

#include <orvek/types.h>

#define IORESOURCE_TYPE_BITS 0x00001f00UL
#define IORESOURCE_IO 0x00000100UL
#define IORESOURCE_MEM 0x00000200UL
// Memory resources: accesses must not be posted.
#define IORESOURCE_MEM_NONPOSTED 0x00000080UL

struct resource {
	resource_size_t start;
	resource_size_t end; // inclusive
	const char *name;
	unsigned long flags;
};

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}

static inline unsigned long resource_type(const struct resource *res)
{
	return res->flags & IORESOURCE_TYPE_BITS;
}
