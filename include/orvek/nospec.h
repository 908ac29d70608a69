// Speculation barriers for bounds-checked indices, and the per-task
// speculation controls of prctl.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

// index when index < size, else 0, also under misprediction: the mask is
// computed without a branch the processor could guess.
static inline unsigned long array_index_mask_nospec(unsigned long index, unsigned long size)
{
	unsigned long mask;

	__asm__("cmp %1,%2; sbb %0,%0;" : "=r"(mask) : "g"(size), "r"(index) : "cc");
	return mask;
}

#define array_index_nospec(index, size) ((index) & array_index_mask_nospec((index), (size)))

__BEGIN_DECLS
// PR_GET_SPECULATION_CTRL / PR_SET_SPECULATION_CTRL for task.
int arch_prctl_spec_ctrl_get(struct task_struct *task, unsigned long which);
int arch_prctl_spec_ctrl_set(struct task_struct *task, unsigned long which, unsigned long ctrl);
__END_DECLS
