// Relocating the real-mode blob for the physical address of its copy.
// Kept free of other kernel services so that the host tests relocate the
// blob the image carries.
#include <arch/realmode.h>

static u32 reloc_read(const unsigned char *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

// The list: a count of 16-bit words that receive the segment (base >> 4)
// and their offsets, then a count of 32-bit words to which base is added
// and their offsets. An offset outside the blob refuses the whole list.
bool realmode_relocate(unsigned char *dst, u32 base, const unsigned char *blob, size_t size,
		       const unsigned char *relocs)
{
	__builtin_memcpy(dst, blob, size);
	const unsigned char *p = relocs;
	u32 count = reloc_read(p);
	p += 4;
	for (u32 i = 0; i < count; i++, p += 4) {
		u32 off = reloc_read(p);
		if (size < 2 || off > size - 2)
			return false;
		u16 seg = (u16)(base >> 4);
		__builtin_memcpy(dst + off, &seg, sizeof(seg));
	}
	count = reloc_read(p);
	p += 4;
	for (u32 i = 0; i < count; i++, p += 4) {
		u32 off = reloc_read(p);
		if (size < 4 || off > size - 4)
			return false;
		u32 v = reloc_read(dst + off) + base;
		__builtin_memcpy(dst + off, &v, sizeof(v));
	}
	return true;
}
