// The legacy i387 form against the FXSAVE area: tag conversions both
// ways, and the fields that move between the two.
#include <gtest/gtest.h>

#include <cstring>

#include <arch/fpu.h>
#include <arch/ptrace.h>
#include <orvek/sched.h>

namespace {

struct Reg {
	uint16_t sig[4];
	uint16_t exp;
};

void SetReg(fxregs_state &fx, int slot, Reg r)
{
	uint8_t *p = reinterpret_cast<uint8_t *>(fx.st_space) + 16 * slot;
	std::memcpy(p, r.sig, 8);
	std::memcpy(p + 8, &r.exp, 2);
}

struct Regset : ::testing::Test {
	alignas(16) char stack[THREAD_SIZE] = {};
	task_struct task = {};
	void SetUp() override
	{
		task.stack = stack;
		task.thread.ds = 0x2b;
		task_pt_regs(&task)->cs = 0x23;
	}
};

TEST_F(Regset, TagWordFromAbridgedTags)
{
	static const Reg valid = {{0, 0, 0, 0x8000}, 0x3fff};
	static const Reg zero = {{0, 0, 0, 0}, 0};
	static const Reg denormal = {{1, 0, 0, 0}, 0};
	static const Reg nan = {{0, 0, 0, 0xc000}, 0x7fff};
	static const Reg unnormal = {{0, 0, 0, 0x4000}, 0x3fff};
	struct Case {
		const char *what;
		uint16_t swd;	// top of stack in bits 13-11
		uint8_t abridged;
		Reg slot0;
		uint32_t twd;
	};
	static const Case cases[] = {
		{"empty stack", 0, 0x00, valid, 0xffffffff},
		{"register 0 valid", 0, 0x01, valid, 0xfffffffc},
		{"register 0 zero", 0, 0x01, zero, 0xfffffffd},
		{"register 0 denormal", 0, 0x01, denormal, 0xfffffffe},
		{"register 0 nan", 0, 0x01, nan, 0xfffffffe},
		{"register 0 unnormal", 0, 0x01, unnormal, 0xfffffffe},
		// top = 7: physical register 7 is stack slot 0.
		{"top 7", 7 << 11, 0x80, zero, 0xffff7fff},
	};
	for (const auto &c : cases) {
		fxregs_state fx = {};
		fx.swd = c.swd;
		fx.twd = c.abridged;
		SetReg(fx, 0, c.slot0);
		user_i387_ia32_struct env;
		__convert_from_fxsr(&env, &task, &fx);
		EXPECT_EQ(env.twd, c.twd) << c.what;
	}
}

TEST_F(Regset, AbridgedTagsFromTagWord)
{
	static const struct {
		uint32_t twd;
		uint16_t abridged;
	} cases[] = {
		{0xffff0000, 0xff},  // all valid
		{0xffffffff, 0x00},  // all empty
		{0xfffffffc, 0x01},
		{0xfffffffd, 0x01},  // zero counts as in use
		{0xffff3fff, 0x80},
		{0xffffaaaa, 0xff},  // all special
	};
	for (const auto &c : cases) {
		user_i387_ia32_struct env = {};
		env.twd = c.twd;
		fxregs_state fx = {};
		convert_to_fxsr(&fx, &env);
		EXPECT_EQ(fx.twd, c.abridged) << std::hex << c.twd;
	}
}

TEST_F(Regset, FieldsAndRegistersRoundTrip)
{
	fxregs_state fx = {};
	fx.cwd = 0x37f;
	fx.swd = 0x3800;
	fx.twd = 0xff;
	fx.rip = 0x123456789abcULL;
	fx.rdp = 0xfedcba987654ULL;
	for (int i = 0; i < 8; i++)
		SetReg(fx, i, Reg{{uint16_t(i), 1, 2, uint16_t(0x8000 | i)}, uint16_t(0x4000 + i)});
	user_i387_ia32_struct env;
	__convert_from_fxsr(&env, &task, &fx);
	EXPECT_EQ(env.cwd, 0xffff037fu);
	EXPECT_EQ(env.swd, 0xffff3800u);
	EXPECT_EQ(env.fip, 0x56789abcu);
	EXPECT_EQ(env.foo, 0xba987654u);
	EXPECT_EQ(env.fcs, 0x23u);
	EXPECT_EQ(env.fos, 0xffff002bu);

	env.fcs = 0x05430023;  // fop in the high half
	fxregs_state back = {};
	std::memset(back.st_space, 0xee, sizeof(back.st_space));
	convert_to_fxsr(&back, &env);
	EXPECT_EQ(back.cwd, fx.cwd);
	EXPECT_EQ(back.swd, fx.swd);
	EXPECT_EQ(back.twd, 0xff);
	EXPECT_EQ(back.fop, 0x0543);
	EXPECT_EQ(back.rip, 0x56789abcu);
	EXPECT_EQ(back.rdp, 0xba987654u);
	for (int i = 0; i < 8; i++) {
		const uint8_t *a = reinterpret_cast<const uint8_t *>(fx.st_space) + 16 * i;
		const uint8_t *b = reinterpret_cast<const uint8_t *>(back.st_space) + 16 * i;
		EXPECT_EQ(std::memcmp(a, b, 10), 0) << i;
		EXPECT_EQ(b[10], 0xee) << i;  // the rest of each slot is kept
	}
}

} // namespace
