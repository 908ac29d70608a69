// Stand-ins for what rmap.cpp calls below it, with counters for tests.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "rmap_doubles.h"
#include <orvek/memcontrol.h>
#include <orvek/rwsem.h>

namespace {
std::mutex stats_lock;
std::map<int, long> stats;
std::atomic<int> n_mlocks, n_munlocks, n_splits;
struct anon_vma *mergeable;
} // namespace

namespace rmapt {
void init_caches()
{
	static bool done = (anon_vma_init(), true);
	(void)done;
}
long stat(enum node_stat_item item)
{
	std::lock_guard<std::mutex> g(stats_lock);
	return stats[item];
}
void reset_stats()
{
	std::lock_guard<std::mutex> g(stats_lock);
	stats.clear();
	n_mlocks = n_munlocks = n_splits = 0;
}
int mlocks()
{
	return n_mlocks;
}
int munlocks()
{
	return n_munlocks;
}
int deferred_splits()
{
	return n_splits;
}
void set_mergeable(struct anon_vma *av)
{
	mergeable = av;
}

Mm::Mm()
{
	mm = (struct mm_struct *)calloc(1, sizeof(struct mm_struct));
	spin_lock_init(&mm->page_table_lock);
}
Mm::~Mm()
{
	free(mm);
}

struct vm_area_struct *new_vma(struct mm_struct *mm, unsigned long start, unsigned long end, unsigned long pgoff)
{
	auto *v = (struct vm_area_struct *)calloc(1, sizeof(struct vm_area_struct));
	v->vm_mm = mm;
	v->vm_start = start;
	v->vm_end = end;
	v->vm_pgoff = pgoff;
	v->vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
	INIT_LIST_HEAD(&v->anon_vma_chain);
	return v;
}
void free_vma(struct vm_area_struct *vma)
{
	free(vma);
}
} // namespace rmapt

// Reader-writer semaphores: the count word as a spin lock (writer holds
// RWSEM_WRITER_LOCKED; readers add RWSEM_READER_BIAS).
extern "C" void __init_rwsem(struct rw_semaphore *sem, const char *, struct lock_class_key *)
{
	atomic_long_set(&sem->count, 0);
	INIT_LIST_HEAD(&sem->wait_list);
}
extern "C" void down_write(struct rw_semaphore *sem)
{
	long zero;
	do {
		zero = 0;
		if (__atomic_compare_exchange_n(&sem->count.counter, &zero, (long)RWSEM_WRITER_LOCKED, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return;
		std::this_thread::yield();
	} while (true);
}
extern "C" void up_write(struct rw_semaphore *sem)
{
	__atomic_store_n(&sem->count.counter, 0L, __ATOMIC_RELEASE);
}
extern "C" void down_read(struct rw_semaphore *sem)
{
	for (;;) {
		long c = __atomic_load_n(&sem->count.counter, __ATOMIC_RELAXED);
		if (!(c & RWSEM_WRITER_LOCKED) &&
		    __atomic_compare_exchange_n(&sem->count.counter, &c, c + (long)RWSEM_READER_BIAS, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return;
		std::this_thread::yield();
	}
}
extern "C" void up_read(struct rw_semaphore *sem)
{
	__atomic_fetch_sub(&sem->count.counter, (long)RWSEM_READER_BIAS, __ATOMIC_RELEASE);
}

extern "C" struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *)
{
	return mergeable;
}
extern "C" void __mod_lruvec_page_state(struct page *, enum node_stat_item idx, int val)
{
	std::lock_guard<std::mutex> g(stats_lock);
	stats[idx] += val;
}
extern "C" void lock_page_memcg(struct page *)
{
}
extern "C" void unlock_page_memcg(struct page *)
{
}
extern "C" void mlock_folio(struct folio *)
{
	n_mlocks++;
}
extern "C" void munlock_page(struct page *)
{
	n_munlocks++;
}
extern "C" void deferred_split_huge_page(struct page *)
{
	n_splits++;
}
extern "C" unsigned long linear_hugepage_index(struct vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> 21) + (vma->vm_pgoff >> 9);
}
// Pages in tests carry no hugetlb or page-cache state.
extern "C" bool PageHuge(const struct page *)
{
	return false;
}
extern "C" struct address_space *folio_mapping(struct folio *folio)
{
	unsigned long m = (unsigned long)folio->page.mapping;
	return (m & PAGE_MAPPING_FLAGS) ? nullptr : (struct address_space *)m;
}
extern "C" void might_resched(void)
{
}
