// The processor's part of an address space.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/mutex.h>
#include <orvek/rwsem.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

struct ldt_struct;
struct vdso_image;

// Set up by init_new_context when the address space is created; ctx_id
// never changes afterwards. tlb_gen counts page-table changes that need a
// flush.
typedef struct {
	u64 ctx_id;
	atomic64_t tlb_gen;
	struct rw_semaphore ldt_usr_sem;  // serialises LDT changes by user space
	struct ldt_struct *ldt;		  // changed under ldt_usr_sem held for writing
	unsigned long flags;
	struct mutex lock;
	void __user *vdso;
	const struct vdso_image *vdso_image;
	atomic_t perf_rdpmc_allowed;
	// Protection keys in use (bit n: key n), key 0 always. Under mmap_lock.
	u16 pkey_allocation_map;
	s16 execute_only_pkey;
	// When lazy CPUs are next trimmed from the address space's CPU set.
	unsigned long next_trim_cpumask;
} mm_context_t;
