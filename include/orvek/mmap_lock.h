// The mmap lock of an address space: guards its area tree and the fields
// of its areas. Faults hold it for reading; area changes for writing.
#pragma once

#include <orvek/bug.h>
#include <orvek/mm_types.h>
#include <orvek/rwsem.h>

static inline void mmap_init_lock(struct mm_struct *mm)
{
	init_rwsem(&mm->mmap_lock);
}
static inline void mmap_write_lock(struct mm_struct *mm) __no_thread_safety_analysis
{
	down_write(&mm->mmap_lock);
}
static inline int mmap_write_lock_killable(struct mm_struct *mm) __no_thread_safety_analysis
{
	return down_write_killable(&mm->mmap_lock);
}
static inline bool mmap_write_trylock(struct mm_struct *mm) __no_thread_safety_analysis
{
	return down_write_trylock(&mm->mmap_lock) != 0;
}
static inline void mmap_write_unlock(struct mm_struct *mm) __no_thread_safety_analysis
{
	up_write(&mm->mmap_lock);
}
static inline void mmap_write_downgrade(struct mm_struct *mm) __no_thread_safety_analysis
{
	downgrade_write(&mm->mmap_lock);
}
static inline void mmap_read_lock(struct mm_struct *mm) __no_thread_safety_analysis
{
	down_read(&mm->mmap_lock);
}
static inline int mmap_read_lock_killable(struct mm_struct *mm) __no_thread_safety_analysis
{
	return down_read_killable(&mm->mmap_lock);
}
static inline bool mmap_read_trylock(struct mm_struct *mm) __no_thread_safety_analysis
{
	return down_read_trylock(&mm->mmap_lock) != 0;
}
static inline void mmap_read_unlock(struct mm_struct *mm) __no_thread_safety_analysis
{
	up_read(&mm->mmap_lock);
}
static inline void mmap_assert_locked(struct mm_struct *mm)
{
	WARN_ON_ONCE(!rwsem_is_locked(&mm->mmap_lock));
}
static inline void mmap_assert_write_locked(struct mm_struct *mm)
{
	WARN_ON_ONCE(!rwsem_is_locked(&mm->mmap_lock));
}
