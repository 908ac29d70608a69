// Fabricated tables and data pages, and the services the fork copy,
// the zap and the TLB gather call below them.
#include <cstdlib>
#include <map>
#include <set>

#include "space_doubles.h"

#include <orvek/memcontrol.h>
#include <orvek/pgtable.h>
#include <orvek/sched.h>
#include <orvek/swap.h>

#include <arch/pat.h>

namespace {
// Descriptor of every fabricated frame (table or data), by frame number.
std::map<unsigned long, struct page *> frames;
std::map<struct page *, unsigned long> pfns;
// Every fabricated block, for the whole run (static destructors run
// before the leak check, so the list itself is never destroyed).
std::vector<void *> *blocks = new std::vector<void *>;
struct task_struct *fake_current;

void *new_frame(struct page **desc)
{
	void *mem = aligned_alloc(PAGE_SIZE, PAGE_SIZE);
	__builtin_memset(mem, 0, PAGE_SIZE);
	auto *pg = (struct page *)calloc(1, sizeof(struct page));
	atomic_set(&pg->_mapcount, -1);
	atomic_set(&pg->_refcount, 1);
	spin_lock_init(&pg->ptl);
	frames[(unsigned long)mem >> PAGE_SHIFT] = pg;
	pfns[pg] = (unsigned long)mem >> PAGE_SHIFT;
	blocks->push_back(mem);
	blocks->push_back(pg);
	if (desc)
		*desc = pg;
	return mem;
}
} // namespace

extern "C" {
u64 physical_mask = (1ULL << 52) - 1;
u64 __supported_pte_mask = ~0ULL;
DEFINE_SPINLOCK(mmlist_lock);
}

namespace copyt {
std::set<struct page *> &table_pages()
{
	static auto *t = new std::set<struct page *>;
	return *t;
}
std::vector<Space *> &mm_list()
{
	static auto *l = new std::vector<Space *>;
	return *l;
}
int swap_dups;
int pages_freed;

Space::Space()
{
	mm_list().push_back(this);
	mm = (struct mm_struct *)calloc(1, sizeof(struct mm_struct));
	mm->pgd = (pgd_t *)new_frame(nullptr);
	spin_lock_init(&mm->page_table_lock);
	INIT_LIST_HEAD(&mm->mmlist);
}

Space::~Space()
{
	auto &l = mm_list();
	for (auto it = l.begin(); it != l.end(); ++it)
		if (*it == this) {
			l.erase(it);
			break;
		}
	for (auto *a : areas) {
		unlink_anon_vmas(a);
		free(a);
	}
	free(mm);
}

struct vm_area_struct *Space::area(unsigned long start, unsigned long end, unsigned long flags)
{
	auto *v = (struct vm_area_struct *)calloc(1, sizeof(struct vm_area_struct));
	v->vm_mm = mm;
	v->vm_start = start;
	v->vm_end = end;
	v->vm_flags = flags;
	v->vm_pgoff = start >> PAGE_SHIFT;
	v->vm_page_prot = __pgprot(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED);
	INIT_LIST_HEAD(&v->anon_vma_chain);
	areas.push_back(v);
	return v;
}

pte_t *Space::slot(unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, p4d_offset(pgd, addr), addr);
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	if (pte_alloc(mm, pmd))
		return nullptr;
	return pte_offset_kernel(pmd, addr);
}

pte_t Space::entry(unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	if (pgd_none(*pgd))
		return __pte(0);
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);
	if (pud_none(*pud))
		return __pte(0);
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return __pte(0);
	return ptep_get(pte_offset_kernel(pmd, addr));
}

struct page *new_page()
{
	struct page *pg;
	new_frame(&pg);
	return pg;
}

void *page_mem(struct page *page)
{
	return (void *)(pfns.at(page) << PAGE_SHIFT);
}
} // namespace copyt

extern "C" {
struct page *pfn_to_page(unsigned long pfn)
{
	return frames.at(pfn);
}
struct page *virt_to_page(const void *addr)
{
	return frames.at((unsigned long)addr >> PAGE_SHIFT);
}
unsigned long page_to_pfn(const struct page *page)
{
	return pfns.at((struct page *)page);
}
void *page_address(const struct page *page)
{
	return copyt::page_mem((struct page *)page);
}
static int install(struct mm_struct *mm, void *entry_slot, int level)
{
	struct page *desc;
	void *t = new_frame(&desc);
	atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
	copyt::table_pages().insert(desc);
	unsigned long v = (unsigned long)t | _PAGE_TABLE;
	if (level == 1)
		set_p4d((p4d_t *)entry_slot, __p4d(v));
	else if (level == 2)
		set_pud((pud_t *)entry_slot, __pud(v));
	else
		set_pmd((pmd_t *)entry_slot, __pmd(v));
	return 0;
}
int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long)
{
	return install(mm, p4d, 1);
}
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long)
{
	return install(mm, pud, 2);
}
int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	return install(mm, pmd, 3);
}
// Pages of the fabricated frames that are present and not the zero page.
struct page *vm_normal_page(struct vm_area_struct *, unsigned long, pte_t pte)
{
	return frames.at(pte_pfn(pte));
}
int mm_counter(struct page *page)
{
	return PageAnon(page) ? MM_ANONPAGES : MM_FILEPAGES;
}
int mm_counter_file(struct page *)
{
	return MM_FILEPAGES;
}
void mm_trace_rss_stat(struct mm_struct *, int, long)
{
}
void sync_mm_rss(struct mm_struct *)
{
}
struct task_struct *get_current(void)
{
	if (!fake_current)
		fake_current = (struct task_struct *)calloc(1, 16384);
	return fake_current;
}
bool need_resched(void)
{
	return 0;
}
int cond_resched(void)
{
	return 0;
}
void get_page(struct page *page)
{
	page_ref_inc(compound_head(page));
}
void put_page(struct page *page)
{
	if (page_ref_dec_and_test(compound_head(page)))
		copyt::pages_freed++;
}
struct page *alloc_page_vma(gfp_t, struct vm_area_struct *, unsigned long)
{
	return copyt::new_page();
}
int mem_cgroup_charge(struct folio *, struct mm_struct *, gfp_t)
{
	return 0;
}
void cgroup_throttle_swaprate(struct page *, gfp_t)
{
}
void lru_cache_add_inactive_or_unevictable(struct page *, struct vm_area_struct *)
{
}
int swap_duplicate(swp_entry_t)
{
	copyt::swap_dups++;
	return 0;
}
int add_swap_count_continuation(swp_entry_t, gfp_t)
{
	return -ENOMEM;
}
void pgd_clear_bad(pgd_t *)
{
}
void pud_clear_bad(pud_t *)
{
}
void pmd_clear_bad(pmd_t *)
{
}
int copy_huge_pmd(struct mm_struct *, struct mm_struct *, pmd_t *, pmd_t *, unsigned long, struct vm_area_struct *,
		  struct vm_area_struct *)
{
	return -EAGAIN;
}
int copy_huge_pud(struct mm_struct *, struct mm_struct *, pud_t *, pud_t *, unsigned long, struct vm_area_struct *)
{
	return -EAGAIN;
}
int copy_hugetlb_page_range(struct mm_struct *, struct mm_struct *, struct vm_area_struct *, struct vm_area_struct *)
{
	return -EINVAL;
}
int track_pfn_copy(struct vm_area_struct *)
{
	return 0;
}
void untrack_pfn_copy(struct vm_area_struct *)
{
}
bool trylock_page(struct page *)
{
	return false;
}
void unlock_page(struct page *)
{
}
void restore_exclusive_pte(struct vm_area_struct *, struct page *, unsigned long, pte_t *)
{
}
int __mmu_notifier_invalidate_range_start(struct mmu_notifier_range *)
{
	return 0;
}
void __mmu_notifier_invalidate_range_end(struct mmu_notifier_range *, bool)
{
}
}
