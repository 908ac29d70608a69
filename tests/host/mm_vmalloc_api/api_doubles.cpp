// Test doubles for the page-level services under the vmalloc entry points:
// a pool of page descriptors with host memory behind them, an allocator
// that can refuse blocks or stop after a number of pages, and lookups of
// what is mapped where.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel_names.h"

#include "api_doubles.h"
#include "../mm_vmalloc/vmalloc_doubles.h"

#include <orvek/cpumask.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/nodemask.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/vmalloc_map.h>

#include <arch/setup.h>

#include <sys/mman.h>
#include <unistd.h>

// Page frames are pages of one memory file: page_address maps the whole
// file once (the "direct map"), and mapping a page into the vmalloc
// window maps the same file page there, so both views alias as they do on
// the machine.
namespace {
constexpr unsigned long POOL = 1UL << 16; // 256 MiB of pages
alignas(64) struct page pool[POOL];
bool used[POOL];
int frames_fd = -1;
char *frames;

int map_pages(unsigned long addr, unsigned long end, struct page **pages)
{
	for (unsigned long a = addr; a < end; a += PAGE_SIZE) {
		off_t off = (off_t)(pages[(a - addr) / PAGE_SIZE] - pool) * (off_t)PAGE_SIZE;
		void *got = mmap((void *)a, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
				 frames_fd, off);
		if (got != (void *)a)
			return -1;
	}
	return 0;
}

void unmap_page(unsigned long addr)
{
	munmap((void *)addr, PAGE_SIZE);
}
} // namespace

namespace atest {
bool refuse_blocks;
long pages_left = -1;
long live_pages;
std::vector<std::string> warnings;
} // namespace atest

atomic_long_t _totalram_pages = ATOMIC_LONG_INIT((long)POOL);
struct cpuinfo_x86 boot_cpu_data = {.x86_capability = {1u << 3, 0, 0, 0}};
unsigned int nr_node_ids = 1;
nodemask_t node_states[NR_NODE_STATES];
bool vmap_allow_huge = true;

static struct page *take(unsigned int order)
{
	unsigned long n = 1UL << order;
	if (atest::pages_left >= 0 && atest::pages_left < (long)n)
		return nullptr;
	for (unsigned long i = 0; i + n <= POOL; i += n) {
		bool free = true;
		for (unsigned long j = i; j < i + n && free; j++)
			free = !used[j];
		if (!free)
			continue;
		for (unsigned long j = i; j < i + n; j++)
			used[j] = true;
		if (atest::pages_left >= 0)
			atest::pages_left -= (long)n;
		atest::live_pages += (long)n;
		return &pool[i];
	}
	return nullptr;
}

extern "C" struct page *__alloc_pages(gfp_t, unsigned int order, int, nodemask_t *)
{
	if (order && atest::refuse_blocks)
		return nullptr;
	return take(order);
}

extern "C" unsigned long __alloc_pages_bulk(gfp_t, int, nodemask_t *, int nr_pages, struct list_head *,
					    struct page **page_array)
{
	unsigned long got = 0;
	for (int i = 0; i < nr_pages; i++) {
		if (!page_array[i] && !(page_array[i] = take(0)))
			break;
		got++;
	}
	return got;
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	unsigned long i = (unsigned long)(page - pool);
	for (unsigned long j = i; j < i + (1UL << order); j++) {
		EXPECT_TRUE(used[j]) << "page freed twice";
		used[j] = false;
		// Freed frames read as zeros again, as __GFP_ZERO pages would.
		__builtin_memset(frames + j * PAGE_SIZE, 0, PAGE_SIZE);
	}
	atest::live_pages -= 1L << order;
}

extern "C" void split_page(struct page *, unsigned int) {}

extern "C" void *page_address(const struct page *page)
{
	return frames + (page - pool) * PAGE_SIZE;
}

extern "C" int pfn_valid(unsigned long) { return 1; }

extern "C" struct page *vmalloc_to_page(const void *addr)
{
	auto it = vtest::mapped.find((unsigned long)addr & PAGE_MASK);
	return it == vtest::mapped.end() ? nullptr : it->second;
}

extern "C" int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t, pgprot_t, unsigned int)
{
	vtest::maps.emplace_back(addr, end);
	return 0;
}

extern "C" void *kmalloc_node(size_t size, gfp_t flags, int)
{
	return kmalloc(size, flags);
}

extern "C" void warn_alloc(gfp_t gfp_mask, nodemask_t *, const char *fmt, ...)
{
	if (gfp_mask & __GFP_NOWARN)
		return;
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	atest::warnings.push_back(buf);
}

// kvfree of a vmalloc address goes to vfree, as the kernel's does.
extern "C" void __real_kvfree(const void *p);
extern "C" void __wrap_kvfree(const void *p)
{
	if (is_vmalloc_addr(p))
		vfree(p);
	else
		__real_kvfree(p);
}

extern "C" long schedule_timeout(long timeout) { return timeout; }
extern "C" void set_current_state(long) {}
extern "C" void pagefault_disable(void) {}
extern "C" void pagefault_enable(void) {}

void atest::free_frames()
{
	vtest::map_hook = nullptr;
	vtest::unmap_hook = nullptr;
}

void atest::setup()
{
	frames_fd = memfd_create("frames", 0);
	ASSERT_GE(frames_fd, 0);
	ASSERT_EQ(ftruncate(frames_fd, (off_t)(POOL * PAGE_SIZE)), 0);
	frames = static_cast<char *>(mmap(nullptr, POOL * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, frames_fd, 0));
	ASSERT_NE(frames, MAP_FAILED);
	vtest::map_hook = map_pages;
	vtest::unmap_hook = unmap_page;
	node_set(0, &node_states[N_ONLINE]);
	node_set(0, &node_states[N_POSSIBLE]);
	vtest::ensure_init();
}
