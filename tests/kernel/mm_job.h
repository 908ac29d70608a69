// Suites that need a user address space run their body in a kernel thread
// that borrows a fresh mm_struct, with the standard mmap layout picked.
#pragma once

#include <orvek/err.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>

struct job {
	struct ktest *t;
	struct mm_struct *mm;
	void (*fn)(struct job *j);
	volatile bool done;
};

static inline int job_thread(void *data)
{
	struct job *j = (struct job *)data;
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};

	kthread_use_mm(j->mm);
	mmap_write_lock(j->mm);
	arch_pick_mmap_layout(j->mm, &stack);
	mmap_write_unlock(j->mm);
	j->fn(j);
	kthread_unuse_mm(j->mm);
	WRITE_ONCE(j->done, true);
	return 0;
}

// Runs fn in a kernel thread named name on mm and waits until it is done.
static inline void run_job(struct ktest *t, struct mm_struct *mm, void (*fn)(struct job *), const char *name)
{
	struct job j = {t, mm, fn, false};

	KT_EXPECT(!IS_ERR(kthread_run(job_thread, &j, "%s", name)));
	for (long i = 0; i < 100L * 1000 * 1000 && !READ_ONCE(j.done); i++)
		schedule();
	KT_EXPECT(READ_ONCE(j.done));
}
