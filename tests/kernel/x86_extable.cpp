// Faults that the exception table turns into error returns.
//
// QEMU's emulated processor (TCG) reads unknown MSRs as 0 instead of
// faulting, so the table's fault path is driven here by a read of an
// unmapped kernel address, the same mechanism the safe MSR accessors use.
#include <arch/extable.h>
#include <arch/msr.h>
#include <orvek/extable.h>
#include <orvek/ktest.h>

// Reads *addr; on a fault resumes with the vector number in ax.
static long probe_read(const unsigned long *addr, unsigned long *val)
{
	long trap = 0;
	unsigned long v = 0;
	asm volatile("1: movq (%2), %1\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(trap), "+r"(v)
		     : "r"(addr)
		     : "memory");
	*val = v;
	return trap;
}

KTEST(x86_extable, faulting_read_resumes_at_fixup)
{
	unsigned long v = 1;
	// The hole between the vmalloc range and the page-structure map,
	// never mapped: a page fault that the early tables cannot serve.
	KT_EXPECT_EQ(probe_read((const unsigned long *)0xffffe90000000000UL, &v), 14);
	static const unsigned long present = 0x5a5a;
	KT_EXPECT_EQ(probe_read(&present, &v), 0);
	KT_EXPECT_EQ(v, 0x5a5a);
}

KTEST(x86_extable, present_msr_read_succeeds)
{
	u64 efer = 0;
	KT_EXPECT_EQ(rdmsrl_safe(MSR_EFER, &efer), 0);
	KT_EXPECT(efer & EFER_SCE);
}

KTEST(x86_extable, table_is_sorted)
{
	sort_main_extable();
	for (const struct exception_table_entry *e = __start___ex_table; e + 1 < __stop___ex_table; e++)
		KT_EXPECT(ex_insn_addr(e) <= ex_insn_addr(e + 1));
	KT_EXPECT(__stop___ex_table - __start___ex_table >= 2);
}
