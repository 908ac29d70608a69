// Fault-tolerant MSR helpers on the current CPU.
#include <arch/msr.h>
#include <arch/msr_ops.h>

extern "C" int msr_read(u32 msr, struct msr *m)
{
	u64 val;
	int err = rdmsrl_safe(msr, &val);
	if (!err)
		m->q = val;
	return err;
}

static int __flip_bit(u32 msr, u8 bit, bool set)
{
	struct msr m, m1;
	if (bit > 63)
		return -EINVAL;
	int err = msr_read(msr, &m);
	if (err)
		return err;
	m1 = m;
	if (set)
		m1.q |= 1ULL << bit;
	else
		m1.q &= ~(1ULL << bit);
	if (m1.q == m.q)
		return 0;
	err = wrmsrl_safe(msr, m1.q);
	if (err)
		return err;
	return 1;
}

// 1 when the bit changed, 0 when it already had the value, else an error.
extern "C" int msr_set_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, true);
}

extern "C" int msr_clear_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, false);
}

// Register-array forms: slots EAX, ECX, EDX, EBX, unused, EBP, ESI, EDI.
// The registers are stored back whether or not the instruction faulted.
#define MSR_REGS_OP(insn)                                                                    \
	asm volatile("1: " insn "\n"                                                        \
		     "2:\n"                                                                  \
		     ".pushsection .fixup, \"ax\"\n"                                         \
		     "3: movl %[eio], %[err]\n"                                              \
		     " jmp 2b\n"                                                             \
		     ".popsection\n" _ASM_EXTABLE(1b, 3b)                                    \
		     : "+a"(regs[0]), "+c"(regs[1]), "+d"(regs[2]), "+b"(regs[3]), "+S"(regs[6]), \
		       "+D"(regs[7]), [err] "+r"(err)                                        \
		     : [eio] "i"(-EIO)                                                       \
		     : "memory")

extern "C" int rdmsr_safe_regs(u32 regs[8])
{
	int err = 0;
	MSR_REGS_OP("rdmsr");
	return err;
}

extern "C" int wrmsr_safe_regs(u32 regs[8])
{
	int err = 0;
	MSR_REGS_OP("wrmsr");
	return err;
}
