// Conversions between the FXSAVE area and the legacy i387 form that
// 32-bit debuggers, core dumps and signal frames use.
#include <arch/fpu.h>
#include <arch/ptrace.h>
#include <orvek/sched.h>
#include <orvek/string.h>

// The 80-bit register as FXSAVE stores it: four significand words, then
// sign and exponent.
struct fpxreg {
	u16 significand[4];
	u16 exponent;
	u16 padding[3];
};
static_assert(sizeof(struct fpxreg) == 16);

// One bit per register in the abridged tag: set unless the legacy tag
// says empty (3).
static u16 twd_i387_to_fxsr(u16 twd)
{
	unsigned int tmp = ~twd & 0xffff;
	tmp = (tmp | (tmp >> 1)) & 0x5555;  // 0V0V0V0V0V0V0V0V
	tmp = (tmp | (tmp >> 1)) & 0x3333;  // 00VV00VV00VV00VV
	tmp = (tmp | (tmp >> 2)) & 0x0f0f;  // 0000VVVV0000VVVV
	tmp = (tmp | (tmp >> 4)) & 0x00ff;  // 00000000VVVVVVVV
	return (u16)tmp;
}

#define FPREG_ADDR(f, n) ((const struct fpxreg *)((const u8 *)(f)->st_space + (n) * 16))
#define FP_EXP_TAG_VALID 0
#define FP_EXP_TAG_ZERO 1
#define FP_EXP_TAG_SPECIAL 2
#define FP_EXP_TAG_EMPTY 3

static u32 twd_fxsr_to_i387(const struct fxregs_state *fxsave)
{
	u32 tos = (fxsave->swd >> 11) & 7;
	u32 twd = fxsave->twd;
	u32 ret = 0xffff0000u;
	for (u32 i = 0; i < 8; i++, twd >>= 1) {
		u32 tag;
		if (twd & 1) {
			const struct fpxreg *st = FPREG_ADDR(fxsave, (i - tos) & 7);
			switch (st->exponent & 0x7fff) {
			case 0x7fff:
				tag = FP_EXP_TAG_SPECIAL;
				break;
			case 0x0000:
				tag = (!st->significand[0] && !st->significand[1] && !st->significand[2] &&
				       !st->significand[3])
					      ? FP_EXP_TAG_ZERO
					      : FP_EXP_TAG_SPECIAL;
				break;
			default:
				tag = (st->significand[3] & 0x8000) ? FP_EXP_TAG_VALID : FP_EXP_TAG_SPECIAL;
				break;
			}
		} else {
			tag = FP_EXP_TAG_EMPTY;
		}
		ret |= tag << (2 * i);
	}
	return ret;
}

extern "C" void __convert_from_fxsr(struct user_i387_ia32_struct *env, struct task_struct *tsk,
				    const struct fxregs_state *fxsave)
{
	env->cwd = fxsave->cwd | 0xffff0000u;
	env->swd = fxsave->swd | 0xffff0000u;
	env->twd = twd_fxsr_to_i387(fxsave);
	env->fip = (u32)fxsave->rip;
	env->foo = (u32)fxsave->rdp;
	env->fcs = (u32)task_pt_regs(tsk)->cs;
	unsigned short ds;
	if (tsk == current)
		asm volatile("mov %%ds, %0" : "=r"(ds));
	else
		ds = tsk->thread.ds;
	env->fos = 0xffff0000u | ds;
	for (int i = 0; i < 8; i++)
		memcpy((u8 *)env->st_space + 10 * i, (const u8 *)fxsave->st_space + 16 * i, 10);
}

extern "C" void convert_to_fxsr(struct fxregs_state *fxsave, const struct user_i387_ia32_struct *env)
{
	fxsave->cwd = (u16)env->cwd;
	fxsave->swd = (u16)env->swd;
	fxsave->twd = twd_i387_to_fxsr((u16)env->twd);
	fxsave->fop = (u16)((u32)env->fcs >> 16);
	fxsave->rip = env->fip;
	fxsave->rdp = env->foo;
	for (int i = 0; i < 8; i++)
		memcpy((u8 *)fxsave->st_space + 16 * i, (const u8 *)env->st_space + 10 * i, 10);
}
