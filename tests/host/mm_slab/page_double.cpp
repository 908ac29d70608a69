// Test-only doubles of the services below the slab allocator: a page
// allocator over one mapped arena with 64-byte page descriptors, the node
// statistics, the random source, stack traces and the taint and dump
// reports.
#include <sys/mman.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <orvek/string.h>
#include "slab_test.h"

#include <orvek/cpu.h>
#include <orvek/cpumask.h>
#include <orvek/gfp.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/stackdepot.h>
#include <orvek/vmstat.h>
#include <orvek/workqueue.h>

namespace {
constexpr unsigned long ARENA_PAGES = 32768; // 128 MiB
char *arena;
struct page *descriptors;
std::vector<bool> used(ARENA_PAGES);
std::mutex lock;
unsigned long nr_free = ARENA_PAGES;
unsigned long nr_allocs;
long fail_after = -1;
std::atomic<long> node_stat[NR_VM_NODE_STAT_ITEMS];

void map_arena()
{
	if (arena)
		return;
	arena = (char *)mmap(nullptr, ARENA_PAGES * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
			     -1, 0);
	descriptors = (struct page *)aligned_alloc(64, ARENA_PAGES * sizeof(struct page));
	memset(descriptors, 0, ARENA_PAGES * sizeof(struct page));
	page_offset_base = (unsigned long)arena;
}

__attribute__((constructor)) void mark_cpus()
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_present(cpu, true);
		set_cpu_online(cpu, true);
	}
}
} // namespace

extern "C" {
unsigned long page_offset_base;
unsigned long max_pfn = ARENA_PAGES;
gfp_t gfp_allowed_mask = ~0U;
volatile unsigned long jiffies = 1000;

struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	std::lock_guard<std::mutex> g(lock);
	map_arena();
	if (fail_after == 0)
		return nullptr;
	unsigned long n = 1UL << order;
	for (unsigned long pfn = 0; pfn + n <= ARENA_PAGES; pfn += n) {
		bool free = true;
		for (unsigned long i = 0; i < n && free; i++)
			free = !used[pfn + i];
		if (!free)
			continue;
		for (unsigned long i = 0; i < n; i++)
			used[pfn + i] = true;
		nr_free -= n;
		nr_allocs++;
		if (fail_after > 0)
			fail_after--;
		struct page *page = &descriptors[pfn];
		memset(page, 0, n * sizeof(*page));
		if ((gfp & __GFP_COMP) && order) {
			page->flags |= 1UL << PG_head;
			page[1].compound_order = (unsigned char)order;
			for (unsigned long i = 1; i < n; i++)
				page[i].compound_head = (unsigned long)page | 1;
		}
		if (gfp & __GFP_ZERO)
			memset(arena + pfn * PAGE_SIZE, 0, n * PAGE_SIZE);
		else
			memset(arena + pfn * PAGE_SIZE, 0x3c, n * PAGE_SIZE);
		return page;
	}
	return nullptr;
}

void __free_pages(struct page *page, unsigned int order)
{
	std::lock_guard<std::mutex> g(lock);
	unsigned long pfn = (unsigned long)(page - descriptors);
	unsigned long n = 1UL << order;
	if (page->flags & (1UL << PG_slab) || page->mapping)
		abort(); // a slab page must be unmarked before it goes back
	for (unsigned long i = 0; i < n; i++) {
		if (!used[pfn + i])
			abort(); // double free of a page
		used[pfn + i] = false;
	}
	memset(page, 0, n * sizeof(*page));
	nr_free += n;
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	struct page *page = alloc_pages(gfp, order);
	return page ? (unsigned long)page_address(page) : 0;
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

void *page_address(const struct page *page)
{
	return arena + (unsigned long)(page - descriptors) * PAGE_SIZE;
}

struct page *virt_to_page(const void *addr)
{
	unsigned long off = (unsigned long)((const char *)addr - arena);
	if ((const char *)addr < arena || off >= ARENA_PAGES * PAGE_SIZE)
		abort();
	return &descriptors[off / PAGE_SIZE];
}

unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - descriptors);
}

struct page *pfn_to_page(unsigned long pfn)
{
	return &descriptors[pfn];
}

unsigned int nr_node_ids = 1;
nodemask_t node_states[NR_NODE_STATES];
struct pglist_data *node_data[MAX_NUMNODES];

bool gfp_pfmemalloc_allowed(gfp_t gfp)
{
	return gfp & __GFP_MEMALLOC;
}

void mod_node_page_state(struct pglist_data *, enum node_stat_item item, long delta)
{
	node_stat[item] += delta;
}

unsigned long node_page_state(struct pglist_data *, enum node_stat_item item)
{
	return (unsigned long)node_stat[item].load();
}

void get_random_bytes(void *buf, size_t len)
{
	static std::mutex rl;
	static std::mt19937_64 gen(12345);
	std::lock_guard<std::mutex> g(rl);
	for (size_t i = 0; i < len; i++)
		((unsigned char *)buf)[i] = (unsigned char)gen();
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	size_t len = strlen(s) + 1;
	char *p = (char *)kmalloc(len, gfp);
	if (p)
		memcpy(p, s, len);
	return p;
}

void kfree_const(const void *x)
{
	kfree(x);
}

unsigned int stack_trace_save(unsigned long *, unsigned int, unsigned int)
{
	return 0;
}
depot_stack_handle_t stack_depot_save(unsigned long *, unsigned int, gfp_t)
{
	return 0;
}
void stack_depot_print(depot_stack_handle_t) {}
unsigned int stack_depot_fetch(depot_stack_handle_t, unsigned long **entries)
{
	*entries = nullptr;
	return 0;
}
int pfn_valid(unsigned long pfn)
{
	return pfn < ARENA_PAGES;
}
void stack_depot_want_early_init(void) {}
int stack_depot_init(void)
{
	return 0;
}
void dump_stack(void) {}
void add_taint(unsigned, int) {}
const char *print_tainted(void)
{
	return "Not tainted";
}
// No CPU goes off line here. The late start-up that makes the flush queue
// is not run, so flushing stays on the calling thread.
void cpus_read_lock(void) {}
void cpus_read_unlock(void) {}
struct workqueue_struct *alloc_workqueue(const char *, unsigned int, int, ...)
{
	return nullptr;
}
}

void slabtest::boot()
{
	static std::once_flag once;
	std::call_once(once, [] {
		{
			std::lock_guard<std::mutex> g(lock);
			map_arena();
		}
		kmem_cache_init();
	});
}

void slabtest::page_fail_after(long n)
{
	std::lock_guard<std::mutex> g(lock);
	fail_after = n;
}

unsigned long slabtest::free_pages()
{
	std::lock_guard<std::mutex> g(lock);
	return nr_free;
}

unsigned long slabtest::page_allocs()
{
	std::lock_guard<std::mutex> g(lock);
	return nr_allocs;
}

long slabtest::slab_unreclaimable()
{
	return node_stat[NR_SLAB_UNRECLAIMABLE_B];
}

long slabtest::slab_reclaimable()
{
	return node_stat[NR_SLAB_RECLAIMABLE_B];
}

// The log so far goes to stderr before the process ends, so that death
// tests can match the report that preceded the stop.
extern "C" void panic(const char *fmt, ...)
{
	va_list args;
	fputs(host::printk_log().c_str(), stderr);
	fputs("Kernel panic - not syncing: ", stderr);
	va_start(args, fmt);
	vfprintf(stderr, fmt, args);
	va_end(args);
	fputs("\n", stderr);
	abort();
}
