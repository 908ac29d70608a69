// The "rseq" trace events. Temporary: the hooks record nothing until the
// tracing core provides event buffers; their call sites are final.
#pragma once

#include <orvek/compiler.h>

// After the CPU number was stored in the area ("cpu_id=%d\n").
static inline void trace_rseq_update(int cpu_id)
{
	(void)cpu_id;
}

// When the instruction pointer moves to the abort address ("regs_ip=0x%lx
// start_ip=0x%lx post_commit_offset=%lu abort_ip=0x%lx\n").
static inline void trace_rseq_ip_fixup(unsigned long regs_ip, unsigned long start_ip,
				       unsigned long post_commit_offset, unsigned long abort_ip)
{
	(void)regs_ip;
	(void)start_ip;
	(void)post_commit_offset;
	(void)abort_ip;
}
