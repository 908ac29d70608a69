// Allocation of IOMMU page ranges from a bitmap without crossing the
// device's segment boundary.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Marks nr free bits starting at or after start, below size - 1, aligned by
// align_mask, so that the range (with the map's first page number shift)
// does not cross a multiple of boundary_size, a power of two. Returns the
// first bit, or ULONG_MAX when no such range is free. The caller holds the
// map's lock.
unsigned long iommu_area_alloc(unsigned long *map, unsigned long size, unsigned long start,
			       unsigned int nr, unsigned long shift, unsigned long boundary_size,
			       unsigned long align_mask);
__END_DECLS

// Whether nr pages at index, shifted by shift, straddle a boundary.
static inline bool iommu_is_span_boundary(unsigned int index, unsigned int nr, unsigned long shift,
					  unsigned long boundary_size)
{
	unsigned long offset = (shift + index) & (boundary_size - 1);

	return offset + nr > boundary_size;
}
