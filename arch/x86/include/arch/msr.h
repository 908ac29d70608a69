// Model-specific register access that survives a register the processor
// does not implement: the fault resumes through the exception table.
#pragma once

#include <arch/extable.h>
#include <arch/processor.h>
#include <orvek/errno.h>

// Returns 0, or -EIO when the MSR cannot be read.
static inline int rdmsrl_safe(u32 msr, u64 *p)
{
	u32 lo, hi;
	int err;
	asm volatile("1: rdmsr\n"
		     " xorl %%ecx, %%ecx\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_RDMSR_SAFE)
		     : "=a"(lo), "=d"(hi), "=c"(err)
		     : "c"(msr)
		     : "memory");
	*p = ((u64)hi << 32) | lo;
	return err;
}

static inline int rdmsr_safe(u32 msr, u32 *lo, u32 *hi)
{
	u64 v;
	int err = rdmsrl_safe(msr, &v);
	*lo = (u32)v;
	*hi = (u32)(v >> 32);
	return err;
}

// Returns 0, or -EIO when the MSR cannot be written.
static inline int wrmsrl_safe(u32 msr, u64 val)
{
	int err;
	asm volatile("1: wrmsr\n"
		     " xorl %%ecx, %%ecx\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_WRMSR_SAFE)
		     : "=c"(err)
		     : "0"(msr), "a"((u32)val), "d"((u32)(val >> 32))
		     : "memory");
	return err;
}
