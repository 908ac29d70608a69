// Build IDs: the identifier the linker writes into a "GNU" note, read from
// note buffers with every offset bounded by the buffer.
#include <orvek/buildid.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/string.h>

#define NT_GNU_BUILD_ID 3

extern "C" {
unsigned char vmorvek_build_id[BUILD_ID_SIZE_MAX];
extern char __start_notes[], __stop_notes[];
}

static inline u32 note_word(const unsigned char *p)
{
	u32 v;
	memcpy(&v, p, sizeof(v));
	return v;
}

// Offsets are 64-bit, so that sizes near 2^32 cannot wrap them.
static int parse_build_id_buf(unsigned char *build_id, u32 *size, const void *note_start, u32 note_size)
{
	const unsigned char *notes = (const unsigned char *)note_start;
	u64 note_offs = 0;

	while (note_offs + 12 < note_size) {
		const unsigned char *nhdr = notes + note_offs;
		u32 namesz = note_word(nhdr), descsz = note_word(nhdr + 4), type = note_word(nhdr + 8);
		u64 new_offs = note_offs + 12 + ALIGN((u64)namesz, 4) + ALIGN((u64)descsz, 4);
		if (new_offs > note_size)
			break;
		if (type == NT_GNU_BUILD_ID && namesz == 4 && !memcmp(nhdr + 12, "GNU", 4) && descsz > 0 &&
		    descsz <= BUILD_ID_SIZE_MAX) {
			memcpy(build_id, nhdr + 16, descsz);
			memset(build_id + descsz, 0, BUILD_ID_SIZE_MAX - descsz);
			if (size)
				*size = descsz;
			return 0;
		}
		note_offs = new_offs;
	}
	return -EINVAL;
}

extern "C" int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size)
{
	return parse_build_id_buf(build_id, nullptr, buf, buf_size);
}

extern "C" void __init init_vmorvek_build_id(void)
{
	build_id_parse_buf(__start_notes, vmorvek_build_id, __stop_notes - __start_notes);
}
