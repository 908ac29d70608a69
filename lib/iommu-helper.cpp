// IOMMU page-range allocation from a bitmap.
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/iommu-helper.h>
#include <orvek/kernel.h>

extern "C" unsigned long iommu_area_alloc(unsigned long *map, unsigned long size, unsigned long start,
					  unsigned int nr, unsigned long shift,
					  unsigned long boundary_size, unsigned long align_mask)
{
	unsigned long index;

	// The last bit of the map is never handed out; an empty map has none.
	if (!size)
		return ULONG_MAX;
	size -= 1;
again:
	index = bitmap_find_next_zero_area(map, size, start, nr, align_mask);
	if (index >= size)
		return ULONG_MAX;
	BUG_ON(!boundary_size || (boundary_size & (boundary_size - 1)));
	// Such an area crosses a boundary wherever it starts; the restart below
	// would find the same aligned index again and never end.
	if (nr > boundary_size)
		return ULONG_MAX;
	if (iommu_is_span_boundary((unsigned int)index, nr, shift, boundary_size)) {
		start = ALIGN(shift + index, boundary_size) - shift;
		goto again;
	}
	bitmap_set(map, (unsigned int)index, nr);
	return index;
}
