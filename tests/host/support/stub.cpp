// Host stand-in for the kernel's lower services: memory from the host heap,
// the kernel log into a string. Test-only; never linked into the kernel.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "host_support.h"

#include <orvek/printk.h>
#include <orvek/panic.h>
#include <orvek/sched.h>
#include <orvek/slab.h>

namespace {
std::mutex log_lock;
std::string log_text;      // guarded by log_lock
std::string deferred_text; // guarded by log_lock
std::atomic<unsigned long> fail_countdown{0};
// fail_after + 1 successes are left while armed; 0 when not armed.
std::atomic<unsigned long> fail_after{0};
std::atomic<unsigned long> attempts{0};
std::atomic<unsigned long> injected{0};
std::atomic<long> live{0};
} // namespace

// The kernel's own formatter when the test links it, so that kernel-only
// conversions print as they would in the kernel.
extern "C" int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __attribute__((weak));

extern "C" {
int console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
}

namespace {
// Formats a message and appends it without its level to the log, and to
// also when that is not NULL.
int log_message(std::string *also, const char *fmt, va_list args)
{
	char buf[1024];
	int n = k_vsnprintf ? k_vsnprintf(buf, sizeof(buf), fmt, args) : ::vsnprintf(buf, sizeof(buf), fmt, args);
	const char *text = buf;
	while (text[0] == KERN_SOH_ASCII && text[1])
		text += 2;
	std::lock_guard<std::mutex> g(log_lock);
	log_text += text;
	if (also)
		*also += text;
	return n;
}
} // namespace

extern "C" int vprintk(const char *fmt, va_list args)
{
	return log_message(nullptr, fmt, args);
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

// The deferred printer goes to the same log, and to a log of its own for
// the tests that tell the two apart.
extern "C" __attribute__((weak)) int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = log_message(&deferred_text, fmt, ap);
	va_end(ap);
	return n;
}

std::string host::printk_log()
{
	std::lock_guard<std::mutex> g(log_lock);
	return log_text;
}

void host::printk_clear()
{
	std::lock_guard<std::mutex> g(log_lock);
	log_text.clear();
}

std::string host::printk_deferred_log()
{
	std::lock_guard<std::mutex> g(log_lock);
	return deferred_text;
}

void host::printk_deferred_clear()
{
	std::lock_guard<std::mutex> g(log_lock);
	deferred_text.clear();
}

void host::kmalloc_fail_nth(unsigned long n)
{
	fail_countdown = n;
}

void host::fail_allocs_after(unsigned long n)
{
	fail_after = n + 1;
}

void host::stop_failing_allocs()
{
	fail_after = 0;
}

unsigned long host::alloc_attempts()
{
	return attempts;
}

long host::live_allocs()
{
	return live;
}

void host::note_alloc(const void *p)
{
	if (!ZERO_OR_NULL_PTR(p))
		live++;
}

void host::note_free(const void *p)
{
	if (!ZERO_OR_NULL_PTR(p))
		live--;
}

bool host::should_fail_alloc()
{
	attempts++;
	unsigned long a = fail_after.load();
	while (a > 1) {
		if (fail_after.compare_exchange_weak(a, a - 1))
			break;
	}
	if (a == 1) {
		injected++;
		return true;
	}
	unsigned long n = fail_countdown.load();
	while (n) {
		if (fail_countdown.compare_exchange_weak(n, n - 1)) {
			if (n == 1)
				injected++;
			return n == 1;
		}
	}
	return false;
}

unsigned long host::injected_failures()
{
	return injected;
}

extern "C" void *kmalloc(size_t size, gfp_t flags)
{
	if (host::should_fail_alloc())
		return nullptr;
	if (!size)
		return ZERO_SIZE_PTR;
	void *p = (flags & __GFP_ZERO) ? calloc(1, size) : malloc(size);
	host::note_alloc(p);
	return p;
}

extern "C" void kfree(const void *p)
{
	if (!ZERO_OR_NULL_PTR(p)) {
		host::note_free(p);
		free(const_cast<void *>(p));
	}
}

extern "C" void *kvmalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags);
}

extern "C" void kvfree(const void *p)
{
	kfree(p);
}

extern "C" void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (host::should_fail_alloc())
		return nullptr;
	if (ZERO_OR_NULL_PTR(p)) {
		void *n = (flags & __GFP_ZERO) ? calloc(1, new_size) : malloc(new_size);
		host::note_alloc(n);
		return n;
	}
	return realloc(const_cast<void *>(p), new_size);
}

extern "C" char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t n = ::strlen(s) + 1;
	char *d = static_cast<char *>(kmalloc(n, gfp));
	if (d)
		::memcpy(d, s, n);
	return d;
}

extern "C" char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t n = ::strnlen(s, max);
	char *d = static_cast<char *>(kmalloc(n + 1, gfp));
	if (d) {
		::memcpy(d, s, n);
		d[n] = 0;
	}
	return d;
}

extern "C" void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *d = kmalloc(len, gfp);
	if (d && len)
		::memcpy(d, src, len);
	return d;
}

extern "C" char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *d = static_cast<char *>(kmalloc(len + 1, gfp));
	if (d) {
		::memcpy(d, s, len);
		d[len] = 0;
	}
	return d;
}

// The node-aware and virtually contiguous variants, and the constant
// strings: plain kmalloc underneath. Weak, so that a test linking the real
// allocators gets those. Strings inside the range host::set_rodata names
// count as read-only kernel data, which kstrdup_const returns as it is.
namespace {
std::atomic<uintptr_t> rodata_base{0}, rodata_end{0};
std::atomic<size_t> tracked_size{0};

bool in_rodata(const void *p)
{
	return (uintptr_t)p >= rodata_base && (uintptr_t)p < rodata_end;
}
} // namespace

void host::set_rodata(const void *base, size_t len)
{
	rodata_base = (uintptr_t)base;
	rodata_end = (uintptr_t)base + len;
}

size_t host::last_tracked_size()
{
	return tracked_size;
}

extern "C" __attribute__((weak)) void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}

extern "C" __attribute__((weak)) void *__kmalloc_node_track_caller(size_t size, gfp_t gfp, int node,
								   unsigned long caller)
{
	(void)node;
	(void)caller;
	tracked_size = size;
	return kmalloc(size, gfp);
}

extern "C" __attribute__((weak)) void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kvmalloc(size, flags);
}

extern "C" __attribute__((weak)) void *vzalloc_node(unsigned long size, int node)
{
	(void)node;
	return kmalloc(size, GFP_KERNEL | __GFP_ZERO);
}

extern "C" __attribute__((weak)) void vfree(const void *p)
{
	kfree(p);
}

extern "C" __attribute__((weak)) const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return in_rodata(s) ? s : kstrdup(s, gfp);
}

extern "C" __attribute__((weak)) void kfree_const(const void *p)
{
	if (!in_rodata(p))
		kfree(p);
}

// Slab caches, as a slab keeps them: the constructor runs once, when an
// object is first made; a freed object keeps its constructed state on the
// cache's free list and comes back from it without the constructor. An
// object of a cache without a constructor is poisoned when freed. Free
// objects are poisoned for AddressSanitizer too, so a use after free is
// still reported although the memory is not returned to the host.
// Objects freed through the RCU path (call_rcu, kvfree_call_rcu) reach
// kmem_cache_free only after a grace period, so they are not reused
// before it ends.
struct kmem_cache {
	unsigned int size, align;
	void (*ctor)(void *);
	std::mutex lock;
	std::vector<void *> free_objs;	       // guarded by lock
	std::unordered_set<void *> free_set; // the same objects; guarded by lock
};

namespace {
constexpr unsigned char SLAB_FREE_POISON = 0x6b;

size_t slab_object_size(const kmem_cache *s)
{
	return (s->size + s->align - 1) / s->align * s->align;
}
} // namespace

extern "C" struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
						unsigned int flags, void (*ctor)(void *))
{
	(void)name;
	(void)flags;
	kmem_cache *s = new kmem_cache;
	s->size = size ? size : 1;
	s->align = align < 16 ? 16u : align;
	s->ctor = ctor;
	return s;
}

extern "C" void kmem_cache_destroy(struct kmem_cache *s)
{
	if (!s)
		return;
	for (void *p : s->free_objs) {
		ASAN_UNPOISON_MEMORY_REGION(p, slab_object_size(s));
		free(p);
	}
	delete s;
}

extern "C" void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	if (host::should_fail_alloc())
		return nullptr;
	void *p = nullptr;
	{
		std::lock_guard<std::mutex> g(s->lock);
		if (!s->free_objs.empty()) {
			p = s->free_objs.back();
			s->free_objs.pop_back();
			s->free_set.erase(p);
		}
	}
	if (p) {
		ASAN_UNPOISON_MEMORY_REGION(p, slab_object_size(s));
	} else {
		p = aligned_alloc(s->align, slab_object_size(s));
		if (!p)
			return nullptr;
		if (s->ctor)
			s->ctor(p);
	}
	if (!s->ctor && (flags & __GFP_ZERO))
		::memset(p, 0, s->size);
	host::note_alloc(p);
	return p;
}

extern "C" void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	(void)lru;
	return kmem_cache_alloc(s, flags);
}

extern "C" void kmem_cache_free(struct kmem_cache *s, void *objp)
{
	if (!objp)
		return;
	host::note_free(objp);
	if (!s->ctor)
		::memset(objp, SLAB_FREE_POISON, s->size);
	std::lock_guard<std::mutex> g(s->lock);
	if (!s->free_set.insert(objp).second) {
		fprintf(stderr, "kmem_cache_free: object %p freed twice\n", objp);
		abort();
	}
	ASAN_POISON_MEMORY_REGION(objp, slab_object_size(s));
	s->free_objs.push_back(objp);
}

extern "C" int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++) {
		p[i] = kmem_cache_alloc(s, flags);
		if (!p[i]) {
			for (size_t j = 0; j < i; j++)
				kmem_cache_free(s, p[j]);
			return 0;
		}
	}
	return (int)size;
}

extern "C" void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++)
		kmem_cache_free(s, p[i]);
}

// Reports: weak, so that a test linking the kernel's own panic and
// warning code gets that instead.
extern "C" __attribute__((weak)) void __warn(const char *file, int line, void *caller, unsigned taint,
					      struct pt_regs *regs, const char *msg)
{
	(void)caller;
	(void)taint;
	(void)regs;
	if (file)
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d\n", 0, 0, file, line);
	if (msg)
		printk(KERN_WARNING "%s", msg);
}

extern "C" __attribute__((weak)) void __warn_printk(const char *fmt, ...)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

extern "C" __attribute__((weak)) void panic(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	fputs("Kernel panic - not syncing: ", stderr);
	vfprintf(stderr, fmt, args);
	fputs("\n", stderr);
	va_end(args);
	abort();
}

// Each test thread is a task of its own.
extern "C" __attribute__((weak)) struct task_struct *get_current(void)
{
	static std::atomic<int> next_pid{1};
	thread_local struct task_struct task = {nullptr, next_pid++, "host-test"};
	return &task;
}
