// Raw access to the running processor's preemption counter.
//
// The counter is a per-CPU variable, and a change to it must be one
// %gs-relative instruction. Finding this processor's copy first and
// changing it afterwards is not safe while the count is 0: an interrupt
// in between may preempt the task and it may resume on another processor,
// where its store then lands in the copy of the processor it left (raising
// that one's count for good) while its own stays unchanged.
#pragma once

#include <orvek/compiler.h>

// Offset of __preempt_count from the start of a per-CPU unit, which %gs
// points at (set by the linker script).
#define PREEMPT_COUNT_GS "%%gs:__preempt_count_gs_offset"

static inline unsigned int raw_preempt_count_read(void)
{
	unsigned int v;
	asm volatile("movl " PREEMPT_COUNT_GS ", %0" : "=r"(v));
	return v;
}

static inline void raw_preempt_count_write(unsigned int v)
{
	asm volatile("movl %0, " PREEMPT_COUNT_GS : : "r"(v) : "memory");
}

static inline void raw_preempt_count_add(unsigned int v)
{
	asm volatile("addl %0, " PREEMPT_COUNT_GS : : "ir"(v) : "memory", "cc");
}

static inline void raw_preempt_count_sub(unsigned int v)
{
	asm volatile("subl %0, " PREEMPT_COUNT_GS : : "ir"(v) : "memory", "cc");
}

static inline void raw_preempt_count_and(unsigned int v)
{
	asm volatile("andl %0, " PREEMPT_COUNT_GS : : "ir"(v) : "memory", "cc");
}

static inline void raw_preempt_count_or(unsigned int v)
{
	asm volatile("orl %0, " PREEMPT_COUNT_GS : : "ir"(v) : "memory", "cc");
}
