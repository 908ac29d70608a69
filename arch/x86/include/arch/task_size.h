// The end of a task's user address space: 2^47 - 4096 for 64-bit tasks;
// a task with the 32-bit address flag ends below the 32-bit boundary, or
// at 3 GiB when its personality asks for that limit.
#pragma once

#include <arch/thread_info.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/personality.h>

#define IA32_PAGE_OFFSET 0xc0000000UL
#define IA32_TASK_SIZE_FULL 0xffffe000UL

static inline unsigned long task_size_32bit(unsigned int personality)
{
	return (personality & ADDR_LIMIT_3GB) ? IA32_PAGE_OFFSET : IA32_TASK_SIZE_FULL;
}

static inline unsigned long task_size_for(unsigned long tif_flags, unsigned int personality)
{
	return (tif_flags & (1UL << TIF_ADDR_32BIT)) ? task_size_32bit(personality) : TASK_SIZE_MAX;
}

#define TASK_SIZE_OF(t) task_size_for((t)->thread_info.flags, (t)->personality)
#define TASK_SIZE TASK_SIZE_OF(current)
