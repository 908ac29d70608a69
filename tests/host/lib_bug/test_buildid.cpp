// Build-ID notes found in note buffers, with every size checked.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>


#include <orvek/buildid.h>
#include <orvek/errno.h>

namespace {
void put_note(std::vector<unsigned char> &buf, u32 type, const char *name, u32 namesz, u32 descsz,
	      unsigned char fill)
{
	u32 hdr[3] = {namesz, descsz, type};
	buf.insert(buf.end(), (unsigned char *)hdr, (unsigned char *)hdr + 12);
	std::vector<unsigned char> n((namesz + 3) & ~3u, 0);
	if (namesz)
		std::memcpy(n.data(), name, std::min<size_t>(namesz, std::strlen(name) + 1));
	buf.insert(buf.end(), n.begin(), n.end());
	std::vector<unsigned char> d((descsz + 3) & ~3u, 0);
	for (u32 i = 0; i < descsz; i++)
		d[i] = (unsigned char)(fill + i);
	buf.insert(buf.end(), d.begin(), d.end());
}
} // namespace

TEST(BuildId, FindsTheGnuNoteAmongOthers)
{
	struct {
		u32 descsz;
		int want;
	} cases[] = {{20, 0}, {8, 0}, {1, 0}, {21, -EINVAL}, {0, -EINVAL}};
	for (auto &c : cases) {
		std::vector<unsigned char> buf;
		put_note(buf, 1, "GNU", 4, 4, 0x10);  // right name, wrong type
		put_note(buf, 3, "Xen", 4, 8, 0x20);  // right type, wrong name
		put_note(buf, 3, "GNU", 4, c.descsz, 0x40);
		put_note(buf, 0, "", 0, 0, 0);	      // something must follow for the bound
		unsigned char id[BUILD_ID_SIZE_MAX];
		std::memset(id, 0xee, sizeof(id));
		EXPECT_EQ(build_id_parse_buf(buf.data(), id, (u32)buf.size()), c.want) << c.descsz;
		if (c.want == 0) {
			for (u32 i = 0; i < BUILD_ID_SIZE_MAX; i++)
				EXPECT_EQ(id[i], i < c.descsz ? 0x40 + i : 0) << c.descsz << " byte " << i;
		}
	}
}

TEST(BuildId, NoteRunningPastTheBufferEndsTheSearch)
{
	std::vector<unsigned char> buf;
	put_note(buf, 3, "GNU", 4, 20, 1);
	unsigned char id[BUILD_ID_SIZE_MAX];
	// Cut the buffer inside the descriptor, and give a huge declared size.
	EXPECT_EQ(build_id_parse_buf(buf.data(), id, (u32)buf.size() - 4), -EINVAL);
	std::vector<unsigned char> huge;
	put_note(huge, 3, "GNU", 4, 20, 1);
	u32 big = 0xfffffff0u;
	std::memcpy(huge.data() + 4, &big, 4);
	EXPECT_EQ(build_id_parse_buf(huge.data(), id, (u32)huge.size()), -EINVAL);
}

// The image's own notes as the linker lays them out: a Xen note, then the
// GNU build-ID note, between __start_notes and __stop_notes.
asm(".pushsection .rodata\n"
    ".balign 4\n"
    ".globl __start_notes\n"
    "__start_notes:\n"
    " .long 4, 8, 18\n .asciz \"Xen\"\n .quad 0x1000000\n"
    " .long 4, 20, 3\n .asciz \"GNU\"\n"
    " .byte 0xde,0xad,0xbe,0xef,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"
    ".globl __stop_notes\n"
    "__stop_notes:\n"
    ".popsection\n");

TEST(BuildId, KernelIdFromItsNotesSection)
{
	init_vmorvek_build_id();
	static const unsigned char want[BUILD_ID_SIZE_MAX] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6,
							      7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	EXPECT_EQ(std::memcmp(vmorvek_build_id, want, sizeof(want)), 0);
}
