// Stand-ins for the lower services the I/O iterators call. Built without
// the kernel-name renames: this is the host side.
#include <sanitizer/asan_interface.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_support.h"
#include "pages_double.h"

#include <orvek/checksum.h>
#include <orvek/mm_types.h>
#include <orvek/pipe_fs_i.h>
#include <orvek/scatterlist.h>

struct task_struct;

namespace {
constexpr size_t kPage = 4096;

struct arena {
	char *mem;
	struct page map[pages_double::kArenaPages];
	int refs[pages_double::kArenaPages];	      // on heads only
	unsigned char order[pages_double::kArenaPages]; // of allocated heads
	bool used[pages_double::kArenaPages];
	bool huge[pages_double::kArenaPages];

	arena()
	{
		mem = static_cast<char *>(aligned_alloc(kPage, pages_double::kArenaPages * kPage));
		memset(map, 0, sizeof(map));
		memset(refs, 0, sizeof(refs));
		memset(order, 0, sizeof(order));
		memset(used, 0, sizeof(used));
		memset(huge, 0, sizeof(huge));
		ASAN_POISON_MEMORY_REGION(mem, pages_double::kArenaPages * kPage);
	}
};

arena &A()
{
	static arena *a = new arena;
	return *a;
}

[[noreturn]] void die(const char *what)
{
	fprintf(stderr, "page stand-in: %s\n", what);
	abort();
}

size_t index_of(const struct page *p)
{
	size_t n = (size_t)(p - A().map);
	if (n >= pages_double::kArenaPages)
		die("descriptor outside the arena");
	return n;
}

std::vector<std::pair<uintptr_t, uintptr_t>> user_regions, user_holes;
std::set<uintptr_t> poisoned;
std::map<std::string, unsigned long> call_counts;
bool copy_pf_disabled;
unsigned long releases;
unsigned int gup_flags_seen;
int gup_forced = pages_double::kGupNormal;
bool compat_call;
thread_local int pagefault_depth;

bool poisoned_byte(const void *p)
{
	return poisoned.count((uintptr_t)p) != 0;
}

void free_block(size_t head)
{
	struct arena &a = A();
	unsigned int ord = a.order[head];
	size_t n = size_t(1) << ord;

	for (size_t k = 0; k < n; k++) {
		a.used[head + k] = false;
		a.map[head + k] = (struct page){};
	}
	a.huge[head] = false;
	a.refs[head] = 0;
	ASAN_POISON_MEMORY_REGION(a.mem + head * kPage, n * kPage);
}
} // namespace

// ---------------------------------------------------------------------------
// Pages.

extern "C" struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	struct arena &a = A();
	size_t n = size_t(1) << order;

	(void)gfp;
	if (host::should_fail_alloc())
		return nullptr;
	for (size_t head = 0; head + n <= pages_double::kArenaPages; head += n) {
		bool free = true;
		for (size_t k = 0; k < n && free; k++)
			free = !a.used[head + k];
		if (!free)
			continue;
		for (size_t k = 0; k < n; k++) {
			a.used[head + k] = true;
			a.map[head + k] = (struct page){};
			if (k)
				a.map[head + k].compound_head = (unsigned long)&a.map[head] | 1;
		}
		if (order) {
			a.map[head].flags |= 1UL << PG_head;
			a.map[head + 1].compound_order = (unsigned char)order;
		}
		a.order[head] = (unsigned char)order;
		a.refs[head] = 1;
		ASAN_UNPOISON_MEMORY_REGION(a.mem + head * kPage, n * kPage);
		memset(a.mem + head * kPage, 0x5a, n * kPage);
		return &a.map[head];
	}
	return nullptr;
}

extern "C" void put_page(struct page *page)
{
	size_t head = index_of(compound_head(page));
	if (A().refs[head] <= 0)
		die("put_page on a free page");
	if (--A().refs[head] == 0)
		free_block(head);
}

extern "C" void get_page(struct page *page)
{
	size_t head = index_of(compound_head(page));
	if (A().refs[head] <= 0)
		die("get_page on a free page");
	A().refs[head]++;
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	if (A().order[index_of(page)] != order)
		die("__free_pages with the wrong order");
	put_page(page);
}

extern "C" void *page_address(const struct page *page)
{
	return A().mem + index_of(page) * kPage;
}

extern "C" struct page *virt_to_page(const void *addr)
{
	uintptr_t off = (uintptr_t)addr - (uintptr_t)A().mem;
	if (off >= pages_double::kArenaPages * kPage)
		die("virt_to_page outside the arena");
	return &A().map[off / kPage];
}

extern "C" unsigned long page_to_pfn(const struct page *page)
{
	return index_of(page);
}

extern "C" struct page *pfn_to_page(unsigned long pfn)
{
	if (pfn >= pages_double::kArenaPages)
		die("pfn outside the arena");
	return &A().map[pfn];
}

extern "C" unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	struct page *p = alloc_pages(gfp, order);
	return p ? (unsigned long)page_address(p) : 0;
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

extern "C" bool PageHeadHuge(const struct page *page)
{
	return A().huge[index_of(page)];
}

extern "C" bool PageHuge(const struct page *page)
{
	return A().huge[index_of(compound_head(page))];
}

struct page *pages_double::pfn_page(unsigned long pfn)
{
	return pfn_to_page(pfn);
}

size_t pages_double::pages_in_use()
{
	size_t n = 0;
	for (bool u : A().used)
		n += u;
	return n;
}

int pages_double::page_refs(const struct page *page)
{
	return A().refs[index_of(compound_head(page))];
}

void pages_double::set_hugetlb(struct page *head, bool huge)
{
	A().huge[index_of(head)] = huge;
}

// ---------------------------------------------------------------------------
// User memory.

void pages_double::user_reset()
{
	user_regions.clear();
	user_holes.clear();
}

void pages_double::user_map(const void *base, size_t len)
{
	user_regions.emplace_back((uintptr_t)base, (uintptr_t)base + len);
}

void pages_double::user_hole(const void *base, size_t len)
{
	user_holes.emplace_back((uintptr_t)base, (uintptr_t)base + len);
}

bool pages_double::user_accessible(const void *addr)
{
	uintptr_t a = (uintptr_t)addr;
	bool in = false;
	for (auto &r : user_regions)
		in = in || (a >= r.first && a < r.second);
	for (auto &h : user_holes)
		in = in && !(a >= h.first && a < h.second);
	return in;
}

void pages_double::poison(const void *addr)
{
	poisoned.insert((uintptr_t)addr);
}

void pages_double::poison_reset()
{
	poisoned.clear();
}

unsigned long pages_double::calls(const std::string &primitive)
{
	return call_counts[primitive];
}

void pages_double::calls_reset()
{
	call_counts.clear();
}

bool pages_double::last_copy_pagefault_disabled()
{
	return copy_pf_disabled;
}

namespace {
// Byte by byte up to the first byte that fails, like the real routines.
template <typename Ok>
unsigned long copy_bytes(void *to, const void *from, unsigned long n, Ok ok)
{
	for (unsigned long i = 0; i < n; i++) {
		if (!ok(i))
			return n - i;
		((char *)to)[i] = ((const char *)from)[i];
	}
	return 0;
}

unsigned long from_user(const char *name, void *to, const void *from, unsigned long n)
{
	call_counts[name]++;
	copy_pf_disabled = pagefault_depth > 0;
	return copy_bytes(to, from, n, [&](unsigned long i) { return pages_double::user_accessible((const char *)from + i); });
}
} // namespace

extern "C" unsigned long raw_copy_from_user(void *to, const void *from, unsigned long n)
{
	return from_user("raw_copy_from_user", to, from, n);
}

extern "C" unsigned long raw_copy_to_user(void *to, const void *from, unsigned long n)
{
	call_counts["raw_copy_to_user"]++;
	copy_pf_disabled = pagefault_depth > 0;
	return copy_bytes(to, from, n, [&](unsigned long i) { return pages_double::user_accessible((char *)to + i); });
}

extern "C" long __copy_user_nocache(void *dst, const void *src, unsigned size)
{
	return (long)from_user("__copy_user_nocache", dst, src, size);
}

extern "C" long __copy_user_flushcache(void *dst, const void *src, unsigned size)
{
	return (long)from_user("__copy_user_flushcache", dst, src, size);
}

extern "C" void __memcpy_flushcache(void *dst, const void *src, size_t cnt)
{
	call_counts["__memcpy_flushcache"]++;
	memcpy(dst, src, cnt);
}

extern "C" unsigned long __clear_user(void *addr, unsigned long size)
{
	call_counts["__clear_user"]++;
	for (unsigned long i = 0; i < size; i++) {
		if (!pages_double::user_accessible((char *)addr + i))
			return size - i;
		((char *)addr)[i] = 0;
	}
	return 0;
}

extern "C" unsigned long copy_mc_to_kernel(void *dst, const void *src, unsigned len)
{
	call_counts["copy_mc_to_kernel"]++;
	return copy_bytes(dst, src, len, [&](unsigned long i) { return !poisoned_byte((const char *)src + i); });
}

extern "C" unsigned long copy_mc_to_user(void *dst, const void *src, unsigned len)
{
	call_counts["copy_mc_to_user"]++;
	return copy_bytes(dst, src, len, [&](unsigned long i) {
		return !poisoned_byte((const char *)src + i) && pages_double::user_accessible((char *)dst + i);
	});
}

extern "C" size_t fault_in_readable(const char *uaddr, size_t size)
{
	for (size_t i = 0; i < size; i++) {
		if (!pages_double::user_accessible(uaddr + i))
			return size - i;
	}
	return 0;
}

extern "C" size_t fault_in_safe_writeable(const char *uaddr, size_t size)
{
	return fault_in_readable(uaddr, size);
}

extern "C" int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	gup_flags_seen = gup_flags;
	if (gup_forced != pages_double::kGupNormal)
		return gup_forced;
	int k;
	for (k = 0; k < nr_pages; k++) {
		const char *addr = (const char *)start + (size_t)k * kPage;
		uintptr_t off = (uintptr_t)addr - (uintptr_t)A().mem;
		if (off >= pages_double::kArenaPages * kPage || !pages_double::user_accessible(addr))
			break;
		pages[k] = virt_to_page(addr);
		get_page(pages[k]);
	}
	return k ? k : -EFAULT;
}

unsigned int pages_double::last_gup_flags()
{
	return gup_flags_seen;
}

void pages_double::gup_force_result(int result)
{
	gup_forced = result;
}

extern "C" void pagefault_disable(void)
{
	pagefault_depth++;
}

extern "C" void pagefault_enable(void)
{
	pagefault_depth--;
}

extern "C" bool pagefault_disabled(void)
{
	return pagefault_depth > 0;
}

// ---------------------------------------------------------------------------
// Checksums: sums relative to the buffer's start, whatever its address.

uint32_t pages_double::csum_ref(const void *buf, size_t len, uint32_t sum)
{
	const unsigned char *p = (const unsigned char *)buf;
	uint64_t s = sum;
	size_t i;

	for (i = 0; i + 1 < len; i += 2)
		s += (uint64_t)p[i] | ((uint64_t)p[i + 1] << 8);
	if (len & 1)
		s += p[len - 1];
	while (s >> 32)
		s = (s & 0xffffffff) + (s >> 32);
	return (uint32_t)s;
}

extern "C" __wsum csum_partial(const void *buff, int len, __wsum sum)
{
	return pages_double::csum_ref(buff, (size_t)len, sum);
}

extern "C" __wsum csum_partial_copy_nocheck(const void *src, void *dst, int len)
{
	memcpy(dst, src, (size_t)len);
	return pages_double::csum_ref(src, (size_t)len, 0xffffffff);
}

extern "C" __wsum csum_and_copy_from_user(const void *src, void *dst, int len)
{
	call_counts["csum_and_copy_from_user"]++;
	if (copy_bytes(dst, src, (unsigned long)len,
		       [&](unsigned long i) { return pages_double::user_accessible((const char *)src + i); }))
		return 0;
	return pages_double::csum_ref(src, (size_t)len, 0xffffffff);
}

extern "C" __wsum csum_and_copy_to_user(const void *src, void *dst, int len)
{
	call_counts["csum_and_copy_to_user"]++;
	if (copy_bytes(dst, src, (unsigned long)len,
		       [&](unsigned long i) { return pages_double::user_accessible((char *)dst + i); }))
		return 0;
	return pages_double::csum_ref(src, (size_t)len, 0xffffffff);
}

// ---------------------------------------------------------------------------
// Pipes, compatibility calls, hashing.

static void pipe_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	releases++;
	put_page(buf->page);
}

extern "C" const struct pipe_buf_operations default_pipe_buf_ops = {.release = pipe_release};
extern "C" const struct pipe_buf_operations page_cache_pipe_buf_ops = {.release = pipe_release};

unsigned long pages_double::pipe_releases()
{
	return releases;
}

void pages_double::pipe_releases_reset()
{
	releases = 0;
}

extern "C" bool task_in_compat_syscall(struct task_struct *)
{
	return compat_call;
}

void pages_double::set_compat(bool compat)
{
	compat_call = compat;
}

struct ahash_request {
	struct scatterlist *src;
	unsigned int nbytes;
	std::string fed;
};

extern "C" void ahash_request_set_crypt(struct ahash_request *req, struct scatterlist *src, u8 *result,
				       unsigned int nbytes)
{
	(void)result;
	req->src = src;
	req->nbytes = nbytes;
}

extern "C" int crypto_ahash_update(struct ahash_request *req)
{
	if (req->nbytes)
		req->fed.append((const char *)page_address(sg_page(req->src)) + req->src->offset, req->nbytes);
	return 0;
}

struct ahash_request *pages_double::hash_new()
{
	return new ahash_request{nullptr, 0, {}};
}

std::string pages_double::hash_fed(struct ahash_request *req)
{
	return req->fed;
}

void pages_double::hash_free(struct ahash_request *req)
{
	delete req;
}
