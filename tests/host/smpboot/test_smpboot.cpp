// Secondary processor bring-up without the machine: sizing the possible
// map, the MWAIT hint of a parked CPU, the dead-CPU handshake, and the
// relocation of the real-mode blob the image carries.
#include <gtest/gtest.h>

#include <arch/realmode.h>
#include <arch/smp.h>
#include <orvek/smpboot.h>

#include <vector>

namespace {

struct possible_case {
	const char *what;
	int num, disabled;
	unsigned int max_cpus;
	int possible_cpus;
	unsigned int nr_cpu_ids;
	int possible, total, over_nr, over_max;
};

TEST(PossibleMap, Sizes)
{
	const possible_case cases[] = {
		{"maxcpus=0 keeps the boot CPU only", 4, 2, 0, -1, 8192, 1, 6, 0, 4},
		{"maxcpus=2 counts the disabled ones too", 4, 2, 2, -1, 8192, 6, 6, 0, 0},
		{"no options: enumerated plus disabled", 4, 2, 8192, -1, 8192, 6, 6, 0, 0},
		{"possible_cpus above the limit is clamped", 4, 0, 8192, 16, 8, 8, 16, 16, 0},
		{"possible_cpus below the enumerated", 4, 0, 8192, 2, 8192, 2, 4, 0, 0},
		{"possible_cpus=0 still allows the boot CPU", 2, 0, 8192, 0, 8192, 1, 2, 0, 0},
		{"negative possible_cpus allows the boot CPU", 2, 0, 8192, -7, 8192, 1, 2, 0, 0},
		{"maxcpus=0 with possible_cpus=0", 2, 0, 0, 0, 8192, 1, 2, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct possible_cpus_result r = smp_size_possible_map(c.num, c.disabled, c.max_cpus, c.possible_cpus,
								      c.nr_cpu_ids);
		EXPECT_EQ(r.possible, c.possible);
		EXPECT_GE(r.possible, 1);
		EXPECT_EQ(r.total_cpus, c.total);
		EXPECT_EQ(r.over_nr_cpus, c.over_nr);
		EXPECT_EQ(r.over_max_cpus, c.over_max);
	}
}

TEST(MwaitPlayDead, Hints)
{
	const struct {
		u32 ecx, edx, hint;
	} cases[] = {
		{1, 0x20, 0x01},   // C1 with two sub-states
		{1, 0x2220, 0x21}, // deepest listed is C3 with two
		{1, 0x12340, 0x30},
		{0, 0x2220, 0},	   // no enumeration extension
		{1, 0, 0},	   // extension but nothing above C0
		{1, 0x0f, 0},	   // only C0 sub-states
	};
	for (const auto &c : cases)
		EXPECT_EQ(mwait_play_dead_hint(c.ecx, c.edx), c.hint) << std::hex << c.ecx << " " << c.edx;
}

TEST(DeadCpuHandshake, UpPrepare)
{
	const struct {
		int from, result, to;
	} cases[] = {
		{CPU_POST_DEAD, 0, CPU_UP_PREPARE},
		{CPU_UP_PREPARE, 0, CPU_UP_PREPARE},
		{CPU_DEAD_FROZEN, -EBUSY, CPU_DEAD_FROZEN},
		{CPU_BROKEN, -EAGAIN, CPU_BROKEN},
		{CPU_ONLINE, -EIO, CPU_ONLINE},
		{CPU_DEAD, -EIO, CPU_DEAD},
	};
	for (const auto &c : cases) {
		atomic_t st = ATOMIC_INIT(c.from);
		EXPECT_EQ(cpuhp_handshake_up_prepare(&st), c.result) << c.from;
		EXPECT_EQ(atomic_read(&st), c.to) << c.from;
	}
}

u32 word32(const unsigned char *p)
{
	u32 v;
	memcpy(&v, p, 4);
	return v;
}

TEST(RealModeBlob, RelocatedForItsBase)
{
	size_t size = (size_t)(real_mode_blob_end - real_mode_blob);
	const u32 base = 0x99000;
	std::vector<unsigned char> copy(size);

	ASSERT_TRUE(realmode_relocate(copy.data(), base, real_mode_blob, size, real_mode_relocs));
	const struct real_mode_header *h = (const struct real_mode_header *)copy.data();
	EXPECT_EQ(h->trampoline_start, base + 0x1000);
	EXPECT_EQ(h->trampoline_start % 4096, 0u);
	EXPECT_EQ(h->text_start, base + 0x1000);
	EXPECT_GT(h->ro_end, h->text_start);
	EXPECT_GE(h->trampoline_header, (h->ro_end + 4095) & ~4095u);
	EXPECT_EQ(h->trampoline_pgd % 4096, 0u);
	EXPECT_LT(h->trampoline_pgd, base + size);
	EXPECT_EQ(h->machine_real_restart_seg, 8u);
	EXPECT_EQ(word32(copy.data() + size - 4), REAL_MODE_END_SIGNATURE);

	// Every segment word holds base >> 4; every linear word moved by base.
	u32 nseg = word32(real_mode_relocs);
	EXPECT_GT(nseg, 0u);
	for (u32 i = 0; i < nseg; i++) {
		u32 off = word32(real_mode_relocs + 4 + 4 * i);
		u16 seg;
		memcpy(&seg, copy.data() + off, 2);
		EXPECT_EQ(seg, base >> 4) << "segment relocation " << i;
	}
	const unsigned char *lin = real_mode_relocs + 4 + 4 * nseg;
	u32 nlin = word32(lin);
	EXPECT_GE(nlin, 10u);
	for (u32 i = 0; i < nlin; i++) {
		u32 off = word32(lin + 4 + 4 * i);
		EXPECT_EQ(word32(copy.data() + off), word32(real_mode_blob + off) + base) << "linear relocation " << i;
	}
}

TEST(RealModeBlob, OffsetsOutsideTheBlobAreRefused)
{
	unsigned char blob[16] = {};
	unsigned char out[16];
	const u32 bad_seg[] = {1, 15, 0};
	const u32 bad_lin[] = {0, 1, 13};
	const u32 good[] = {1, 14, 1, 8};
	EXPECT_FALSE(realmode_relocate(out, 0x1000, blob, sizeof(blob), (const unsigned char *)bad_seg));
	EXPECT_FALSE(realmode_relocate(out, 0x1000, blob, sizeof(blob), (const unsigned char *)bad_lin));
	EXPECT_TRUE(realmode_relocate(out, 0x1000, blob, sizeof(blob), (const unsigned char *)good));
	EXPECT_EQ(out[14], 0x00);
	EXPECT_EQ(out[15], 0x01);
	EXPECT_EQ(word32(out + 8), 0x1000u);
}

} // namespace
