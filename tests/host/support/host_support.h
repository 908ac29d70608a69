// Test-only controls of the host stand-in for the kernel's lower services.
#pragma once

#include <string>

struct module;

namespace host {
// Everything printk wrote since the last clear, levels stripped.
std::string printk_log();
void printk_clear();
// What printk_deferred alone wrote since the last clear, levels stripped.
std::string printk_deferred_log();
void printk_deferred_clear();
// Makes the n-th kmalloc from now on (1 = the next) fail; 0 disables.
void kmalloc_fail_nth(unsigned long n);
// From now on the first n allocations succeed and every later one fails,
// until stop_failing_allocs(): a failure that stays armed across the
// code's own retries, so that the n-th allocation of an operation is the
// one that fails, deterministically.
void fail_allocs_after(unsigned long n);
void stop_failing_allocs();
// Allocation attempts so far (failed ones included), and the objects the
// stand-in allocators handed out and have not had back.
unsigned long alloc_attempts();
long live_allocs();
// Consumes one step of the failure countdown; true when this allocation
// must fail. Every stand-in allocator (kmalloc, slab, per-CPU) shares it.
bool should_fail_alloc();
// Bookkeeping of the live count, for allocators outside this file.
void note_alloc(const void *p);
void note_free(const void *p);

// Allocation failures injected so far (by either kind of arming).
unsigned long injected_failures();

// Sweeps the failure point over an operation: attempt(n) sets up, arms
// fail_allocs_after(n) around the operation under test and checks the
// outcome, for n = 0, 1, 2, ... until an attempt meets no injected failure
// (the operation ran to completion). attempt returns false to stop early
// (a fatal test failure). Returns the number of attempts that met a
// failure.
template <typename F> unsigned long sweep_alloc_failures(F attempt, unsigned long limit = 100000)
{
	for (unsigned long n = 0; n < limit; n++) {
		const unsigned long before = injected_failures();
		const bool go_on = attempt(n);
		stop_failing_allocs();
		if (!go_on || injected_failures() == before)
			return n;
	}
	return limit;
}

// The boot allocator stand-in (memblock.cpp): blocks handed out and not
// yet freed, and frees that went through the late path.
size_t memblock_live_blocks();
extern size_t memblock_late_frees;

// The memory-pool stand-in (mempool.cpp): pools alive in creation order
// (index 0 the oldest), the elements the n-th of them handed out and has
// not had back, the reserve it holds, and the elements of every pool
// handed out and not given back. mempool_fail_create_nth makes the n-th
// mempool_create from now (1 = the next) fail.
size_t mempool_pools_alive();
long mempool_outstanding(size_t n);
size_t mempool_reserve(size_t n);
long mempool_live_elements();
void mempool_fail_create_nth(unsigned int n);

// Strings inside [base, base + len) count as read-only kernel data for
// kstrdup_const / kfree_const; len 0: none.
void set_rodata(const void *base, size_t len);
// Size of the last caller-tracking allocation.
size_t last_tracked_size();

// Calls of static_key_enable / static_key_disable so far.
int static_key_enables();
int static_key_disables();

// On: queue_work runs the item at once on the caller's thread instead of
// handing it to the queue's worker thread.
void run_work_inline(bool on);
// Waits until no queued work is waiting or running, so that what a test
// queued cannot run into the next test.
void wait_work_idle();

// CPU hot-plug registrations so far, and the tear-down callback the last
// registration of a fixed state gave, run for cpu (-ENOENT: none).
int cpuhp_registrations();
int cpuhp_teardown(int state, unsigned int cpu);

// The module-reference stand-in (module.cpp): references held on mod,
// marking mod as going away (new references refused), dropping what is
// known of mod (an object reused as another module), and the references
// taken and dropped on any module so far.
int module_refs(const struct module *mod);
void set_module_going(const struct module *mod, bool going);
void forget_module(const struct module *mod);
int module_gets();
int module_puts();

// Pins the calling thread to a CPU number (modulo nr_cpu_ids).
void set_cpu(unsigned int cpu);
} // namespace host
