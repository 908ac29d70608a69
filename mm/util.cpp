// Small memory services used across the kernel: allocation that falls back
// from kmalloc to vmalloc, duplication of strings and buffers (also from
// user space), and the commit check of the overcommit policy.
//
// Context: any context for the non-sleeping forms; the user-copy forms and
// the vmalloc fallback in process context.
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/percpu_counter.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/vmalloc_map.h>

#include <arch/pgtable.h>

extern "C" char __start_rodata[], __end_rodata[];

int sysctl_overcommit_memory = OVERCOMMIT_GUESS; // written by the vm sysctls
int sysctl_overcommit_ratio = 50;
unsigned long sysctl_overcommit_kbytes;
unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;
unsigned long sysctl_user_reserve_kbytes = 1UL << 17;
struct percpu_counter vm_committed_as;

// No swap areas exist until swap support is built.
static inline unsigned long total_swap_pages(void)
{
	return 0;
}

static bool is_kernel_rodata(unsigned long addr)
{
	return addr >= (unsigned long)__start_rodata && addr < (unsigned long)__end_rodata;
}

// ---- Allocation with a vmalloc fallback ----

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	gfp_t kmalloc_flags = flags;

	// Large requests try kmalloc without retries or warnings: vmalloc is
	// the fallback and the one that guarantees __GFP_NOFAIL.
	if (size > PAGE_SIZE) {
		kmalloc_flags |= __GFP_NOWARN;
		if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
			kmalloc_flags |= __GFP_NORETRY;
		kmalloc_flags &= ~__GFP_NOFAIL;
	}

	void *ret = kmalloc_node(size, kmalloc_flags, node);
	if (ret || size <= PAGE_SIZE)
		return ret;

	if (!(flags & __GFP_DIRECT_RECLAIM))
		return nullptr;

	if (unlikely(size > INT_MAX)) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}

	return __vmalloc_node_range(size, 1, VMALLOC_START, VMALLOC_END, flags, PAGE_KERNEL, VMF_ALLOW_HUGE, node,
				    __builtin_return_address(0));
}

void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, NUMA_NO_NODE);
}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

void kvfree_sensitive(const void *addr, size_t len)
{
	if (likely(!ZERO_OR_NULL_PTR(addr))) {
		memset((void *)addr, 0, len);
		// The zeroing must not be dropped as a store to dying memory.
		asm volatile("" : : "r"(addr) : "memory");
		kvfree(addr);
	}
}

void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags)
{
	if (oldsize >= newsize)
		return (void *)p;
	void *newp = kvmalloc(newsize, flags);
	if (!newp)
		return nullptr;
	memcpy(newp, p, oldsize);
	kvfree(p);
	return newp;
}

// ---- Duplication ----

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	auto *buf = static_cast<char *>(kmalloc(len, gfp));
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata((unsigned long)s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata((unsigned long)x))
		kfree(x);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	auto *buf = static_cast<char *>(kmalloc(len + 1, gfp));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc(len, gfp);
	if (p)
		memcpy(p, src, len);
	return p;
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	auto *buf = static_cast<char *>(kmalloc(len + 1, gfp));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

void *memdup_user(const void __user *src, size_t len)
{
	void *p = kmalloc(len, GFP_USER | __GFP_NOWARN);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

void *memdup_user_nul(const void __user *src, size_t len)
{
	auto *p = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

// ---- Overcommit ----

unsigned long vm_commit_limit(void)
{
	unsigned long allowed;

	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> (PAGE_SHIFT - 10);
	else
		allowed = totalram_pages() * (unsigned long)sysctl_overcommit_ratio / 100;
	return allowed + total_swap_pages();
}

void sync_overcommit_as(void)
{
	percpu_counter_sync(&vm_committed_as);
}

unsigned long vm_memory_committed(void)
{
	return (unsigned long)percpu_counter_sum_positive(&vm_committed_as);
}

int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin)
{
	(void)mm; // per-address-space reserves come with address spaces
	percpu_counter_add_batch(&vm_committed_as, pages, vm_committed_as_batch);

	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;

	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		if ((unsigned long)pages > totalram_pages() + total_swap_pages())
			goto error;
		return 0;
	}

	{
		unsigned long allowed = vm_commit_limit();
		if (!cap_sys_admin)
			allowed -= sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10);
		s64 committed = percpu_counter_read(&vm_committed_as);
		if (committed < 0)
			committed = 0;
		if ((unsigned long)committed < allowed)
			return 0;
	}
error:
	pr_warn("%s: pid: %d, comm: %s, no enough memory for the allocation\n", __func__, current->pid,
		current->comm);
	percpu_counter_add_batch(&vm_committed_as, -pages, vm_committed_as_batch);
	return -ENOMEM;
}

// ---- Folios: which mapping they belong to and how often they are mapped ----

#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define PG_swapcache PG_owner_priv_1

struct anon_vma;

static inline bool folio_flag(const struct folio *folio, int bit)
{
	return folio->page.flags & (1UL << bit);
}

static inline unsigned long folio_nr(const struct folio *folio)
{
	return 1UL << folio_order(folio);
}

// The first tail page holds the folio-wide counters.
static inline struct page *folio_first_tail(struct folio *folio)
{
	return &folio->page + 1;
}

struct address_space *folio_mapping(struct folio *folio)
{
	if (unlikely(folio_flag(folio, PG_slab)))
		return nullptr;
	// The swap cache's address spaces come with swap support; until then
	// no folio is in it.
	if (unlikely(folio_flag(folio, PG_swapbacked) && folio_flag(folio, PG_swapcache)))
		return nullptr;
	unsigned long mapping = (unsigned long)folio->page.mapping;
	if (mapping & PAGE_MAPPING_FLAGS)
		return nullptr;
	return (struct address_space *)mapping;
}

struct anon_vma *folio_anon_vma(struct folio *folio)
{
	unsigned long mapping = (unsigned long)folio->page.mapping;
	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return (struct anon_vma *)(mapping - PAGE_MAPPING_ANON);
}

void *page_rmapping(struct page *page)
{
	struct folio *folio = page_folio(page);
	return (void *)((unsigned long)folio->page.mapping & ~PAGE_MAPPING_FLAGS);
}

bool folio_mapped(struct folio *folio)
{
	if (!folio_order(folio))
		return atomic_read(&folio->page._mapcount) >= 0;
	if (atomic_read(&folio_first_tail(folio)->compound_mapcount) >= 0)
		return true;
	if (folio_test_hugetlb(folio))
		return false;
	for (unsigned long i = 0; i < folio_nr(folio); i++)
		if (atomic_read(&folio_page(folio, i)->_mapcount) >= 0)
			return true;
	return false;
}

int folio_mapcount(struct folio *folio)
{
	if (!folio_order(folio))
		return atomic_read(&folio->page._mapcount) + 1;

	int compound = atomic_read(&folio_first_tail(folio)->compound_mapcount) + 1;
	if (folio_test_hugetlb(folio))
		return compound;
	long nr = (long)folio_nr(folio);
	int ret = compound;
	for (long i = 0; i < nr; i++)
		ret += atomic_read(&folio_page(folio, i)->_mapcount) + 1;
	// File folios count a whole mapping once per page above.
	if (!((unsigned long)folio->page.mapping & PAGE_MAPPING_ANON))
		return ret - compound * (int)nr;
	if (folio_first_tail(folio)->flags & (1UL << PG_double_map))
		ret -= (int)nr;
	return ret;
}

int __page_mapcount(struct page *page)
{
	int ret = atomic_read(&page->_mapcount) + 1;
	struct folio *folio = page_folio(page);
	bool anon = (unsigned long)folio->page.mapping & PAGE_MAPPING_ANON;

	if (folio_order(folio) && (anon || PageHuge(page))) {
		ret += atomic_read(&folio_first_tail(folio)->compound_mapcount) + 1;
		if (folio_first_tail(folio)->flags & (1UL << PG_double_map))
			ret--;
	}
	return ret;
}

void folio_copy(struct folio *dst, struct folio *src)
{
	for (unsigned long i = 0; i < folio_nr(src); i++)
		memcpy(page_address(folio_page(dst, i)), page_address(folio_page(src, i)), PAGE_SIZE);
}

int memcmp_pages(struct page *page1, struct page *page2)
{
	return memcmp(page_address(page1), page_address(page2), PAGE_SIZE);
}

// ---- Describing an address ----

void mem_dump_obj(void *object)
{
	if (kmem_dump_obj(object))
		return;
	if (vmalloc_dump_obj(object))
		return;

	const char *type;
	unsigned long addr = (unsigned long)object;
	if (is_vmalloc_addr(object))
		type = "vmalloc memory";
	else if (addr >= page_offset_base && pfn_valid(__pa(addr) >> PAGE_SHIFT))
		type = "non-slab/vmalloc memory";
	else if (!object)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}

