// MSR values and the fault-tolerant helpers built on the single accesses.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct msr {
	union {
		struct {
			u32 l;
			u32 h;
		};
		u64 q;
	};
};

__BEGIN_DECLS
int msr_read(u32 msr, struct msr *m);
int msr_set_bit(u32 msr, u8 bit);
int msr_clear_bit(u32 msr, u8 bit);
int rdmsr_safe_regs(u32 regs[8]);
int wrmsr_safe_regs(u32 regs[8]);
__END_DECLS
