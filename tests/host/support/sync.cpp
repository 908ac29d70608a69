// Host stand-in for the kernel's processors, preemption, per-CPU areas,
// spinlocks, mutexes, wait queues and RCU, on host threads. Test-only.
//
// Each test thread is a "processor": it gets a CPU number on first use
// (round robin over nr_cpu_ids, or host::set_cpu). RCU grace periods are
// real: synchronize_rcu waits for every thread that was inside a
// read-side section when it started, and call_rcu callbacks run on a
// background thread only after such a grace period, so a reader touching
// freed memory shows up under AddressSanitizer.
#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host_support.h"

#include <orvek/config.h>
#include <orvek/cpuhotplug.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/jump_label.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>

extern "C" {
unsigned int nr_cpu_ids = 8;
unsigned long __per_cpu_offset[NR_CPUS];
}

// ---- processors, interrupts, preemption ----

namespace {
std::atomic<unsigned int> next_cpu{0};
thread_local int this_cpu = -1;
thread_local int preempt_counter;
thread_local unsigned long irq_flags = X86_EFLAGS_IF;
} // namespace

void host::set_cpu(unsigned int cpu)
{
	this_cpu = (int)(cpu % nr_cpu_ids);
}

extern "C" unsigned int raw_smp_processor_id(void)
{
	if (this_cpu < 0)
		this_cpu = (int)(next_cpu.fetch_add(1) % nr_cpu_ids);
	return (unsigned int)this_cpu;
}

extern "C" unsigned long arch_local_save_flags(void)
{
	return irq_flags;
}
extern "C" void arch_local_irq_disable(void)
{
	irq_flags &= ~X86_EFLAGS_IF;
}
extern "C" void arch_local_irq_enable(void)
{
	irq_flags |= X86_EFLAGS_IF;
}
extern "C" void arch_local_irq_restore(unsigned long flags)
{
	irq_flags = (irq_flags & ~X86_EFLAGS_IF) | (flags & X86_EFLAGS_IF);
}

extern "C" int preempt_count(void)
{
	return preempt_counter;
}
extern "C" void preempt_count_add(int val)
{
	preempt_counter += val;
}
extern "C" void preempt_count_sub(int val)
{
	preempt_counter -= val;
}
extern "C" void preempt_schedule(void)
{
}

// ---- per-CPU areas ----
// One unit of address space per processor; static per-CPU variables are
// copied to the start of each unit, dynamic ones follow them.

extern "C" char __start_orvek_percpu[] __attribute__((weak));
extern "C" char __stop_orvek_percpu[] __attribute__((weak));

namespace {
constexpr size_t PCPU_UNIT = 4UL << 20;
std::mutex pcpu_lock;
char *pcpu_base;
size_t pcpu_static_size, pcpu_used;
struct pcpu_free_area {
	size_t off, size;
};
std::vector<pcpu_free_area> pcpu_free_list;
std::vector<std::pair<size_t, size_t>> pcpu_live; // offset, size

char *pcpu_anchor()
{
	static char anchor_byte;
	return __start_orvek_percpu ? __start_orvek_percpu : &anchor_byte;
}

__attribute__((constructor)) void pcpu_setup()
{
	// Only the processors a test can run on get a unit; the offsets of
	// the others point at processor 0's, which nothing reaches.
	pcpu_base = (char *)mmap(nullptr, PCPU_UNIT * nr_cpu_ids, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (pcpu_base == MAP_FAILED)
		abort();
	pcpu_static_size = __start_orvek_percpu ? (size_t)(__stop_orvek_percpu - __start_orvek_percpu) : 0;
	pcpu_used = (pcpu_static_size + 63) & ~(size_t)63;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		char *unit = pcpu_base + (cpu < nr_cpu_ids ? cpu : 0) * PCPU_UNIT;
		if (pcpu_static_size && cpu < nr_cpu_ids)
			memcpy(unit, __start_orvek_percpu, pcpu_static_size);
		__per_cpu_offset[cpu] = (unsigned long)(unit - pcpu_anchor());
	}
}
} // namespace

extern "C" void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	(void)gfp;
	if (host::should_fail_alloc())
		return nullptr;
	if (!size)
		size = 1;
	if (align < 8)
		align = 8;
	std::lock_guard<std::mutex> g(pcpu_lock);
	size_t off = SIZE_MAX;
	for (auto it = pcpu_free_list.begin(); it != pcpu_free_list.end(); ++it) {
		size_t start = (it->off + align - 1) & ~(align - 1);
		if (start + size <= it->off + it->size && start == it->off && it->size == size) {
			off = start;
			pcpu_free_list.erase(it);
			break;
		}
	}
	if (off == SIZE_MAX) {
		off = (pcpu_used + align - 1) & ~(align - 1);
		if (off + size > PCPU_UNIT)
			return nullptr;
		pcpu_used = off + size;
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		memset(pcpu_base + cpu * PCPU_UNIT + off, 0, size);
	pcpu_live.push_back({off, size});
	host::note_alloc(pcpu_anchor() + off);
	return pcpu_anchor() + off;
}

extern "C" void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

extern "C" void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	size_t off = (size_t)((char *)ptr - pcpu_anchor());
	std::lock_guard<std::mutex> g(pcpu_lock);
	for (auto it = pcpu_live.begin(); it != pcpu_live.end(); ++it) {
		if (it->first == off) {
			host::note_free(ptr);
			pcpu_free_list.push_back({it->first, it->second});
			pcpu_live.erase(it);
			return;
		}
	}
	abort(); // freeing something that was never allocated
}

// ---- spinlocks and mutexes ----

static void spin_acquire(raw_spinlock_t *lock)
{
	for (;;) {
		int expected = 0;
		if (atomic_try_cmpxchg(&lock->raw_lock.val, &expected, 1))
			return;
		std::this_thread::yield();
	}
}

static void spin_release(raw_spinlock_t *lock)
{
	atomic_set_release(&lock->raw_lock.val, 0);
}

extern "C" void _raw_spin_lock(raw_spinlock_t *lock)
{
	preempt_disable();
	spin_acquire(lock);
}
extern "C" void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET + 1);
	spin_acquire(lock);
}
extern "C" void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	preempt_disable();
	spin_acquire(lock);
}
extern "C" unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	preempt_disable();
	spin_acquire(lock);
	return flags;
}
extern "C" int _raw_spin_trylock(raw_spinlock_t *lock)
{
	preempt_disable();
	int expected = 0;
	if (atomic_try_cmpxchg(&lock->raw_lock.val, &expected, 1))
		return 1;
	preempt_enable();
	return 0;
}
extern "C" int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET + 1);
	int expected = 0;
	if (atomic_try_cmpxchg(&lock->raw_lock.val, &expected, 1))
		return 1;
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET + 1);
	return 0;
}
extern "C" void _raw_spin_unlock(raw_spinlock_t *lock)
{
	spin_release(lock);
	preempt_enable();
}
extern "C" void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	spin_release(lock);
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET + 1);
}
extern "C" void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	spin_release(lock);
	local_irq_enable();
	preempt_enable();
}
extern "C" void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	spin_release(lock);
	local_irq_restore(flags);
	preempt_enable();
}

namespace {
thread_local char thread_identity;
long current_task_id()
{
	return (long)(uintptr_t)&thread_identity & ~7L;
}
} // namespace

extern "C" void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	atomic_set(&lock->osq.tail, 0);
	INIT_LIST_HEAD(&lock->wait_list);
}
extern "C" int mutex_trylock(struct mutex *lock)
{
	long expected = 0;
	return atomic_long_try_cmpxchg(&lock->owner, &expected, current_task_id());
}
extern "C" void mutex_lock(struct mutex *lock)
{
	while (!mutex_trylock(lock))
		std::this_thread::yield();
}
extern "C" int mutex_lock_interruptible(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}
extern "C" int mutex_lock_killable(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}
extern "C" void mutex_unlock(struct mutex *lock)
{
	if (atomic_long_read(&lock->owner) != current_task_id())
		abort(); // unlocking a mutex this thread does not hold
	atomic_long_set_release(&lock->owner, 0);
}
extern "C" bool mutex_is_locked(struct mutex *lock)
{
	return atomic_long_read(&lock->owner) != 0;
}

// ---- wait queues: waiters poll their condition between yields ----

extern "C" void init_waitqueue_head(struct wait_queue_head *wq_head)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}
extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key)
{
	(void)wq_head;
	(void)mode;
	(void)nr;
	(void)key;
	return 0;
}
extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = flags;
	wq_entry->priv = nullptr;
	wq_entry->func = nullptr;
	INIT_LIST_HEAD(&wq_entry->entry);
}
extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	(void)state;
	unsigned long flags;
	spin_lock_irqsave(&wq_head->lock, flags);
	if (list_empty(&wq_entry->entry))
		list_add_tail(&wq_entry->entry, &wq_head->head);
	spin_unlock_irqrestore(&wq_head->lock, flags);
	return 0;
}
extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	unsigned long flags;
	spin_lock_irqsave(&wq_head->lock, flags);
	if (!list_empty(&wq_entry->entry))
		list_del_init(&wq_entry->entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}
extern "C" void schedule(void)
{
	std::this_thread::yield();
}

// ---- RCU ----

namespace {
struct rcu_reader {
	std::atomic<bool> inside{false}; // within an outermost read-side section
	int nesting = 0;
};

std::mutex readers_lock;
std::vector<rcu_reader *> readers;
std::mutex gp_lock;

struct reader_slot {
	rcu_reader r;
	reader_slot()
	{
		std::lock_guard<std::mutex> g(readers_lock);
		readers.push_back(&r);
	}
	~reader_slot()
	{
		std::lock_guard<std::mutex> g(readers_lock);
		for (auto it = readers.begin(); it != readers.end(); ++it)
			if (*it == &r) {
				readers.erase(it);
				break;
			}
	}
};
thread_local reader_slot my_reader;

struct rcu_cb {
	struct rcu_head *head;
	rcu_callback_t func;
	void *free_ptr; // kvfree_call_rcu: the object to free
};

// Callbacks run on one background thread after a grace period.
class rcu_worker {
public:
	void queue(rcu_cb cb)
	{
		std::unique_lock<std::mutex> l(lock_);
		if (!started_) {
			started_ = true;
			thread_ = std::thread([this] { run(); });
		}
		pending_.push_back(cb);
		queued_++;
		cv_.notify_all();
	}

	void wait_all()
	{
		std::unique_lock<std::mutex> l(lock_);
		unsigned long target = queued_;
		cv_.notify_all();
		done_cv_.wait(l, [&] { return done_ >= target; });
	}

	~rcu_worker()
	{
		{
			std::unique_lock<std::mutex> l(lock_);
			stop_ = true;
			cv_.notify_all();
		}
		if (thread_.joinable())
			thread_.join();
	}

private:
	void run()
	{
		std::unique_lock<std::mutex> l(lock_);
		for (;;) {
			cv_.wait_for(l, std::chrono::milliseconds(1), [&] { return stop_ || !pending_.empty(); });
			if (pending_.empty()) {
				if (stop_)
					return;
				continue;
			}
			std::deque<rcu_cb> batch;
			batch.swap(pending_);
			l.unlock();
			synchronize_rcu();
			for (auto &cb : batch) {
				if (cb.free_ptr)
					kvfree(cb.free_ptr);
				else
					cb.func(cb.head);
			}
			l.lock();
			done_ += batch.size();
			done_cv_.notify_all();
		}
	}

	std::mutex lock_;
	std::condition_variable cv_, done_cv_;
	std::deque<rcu_cb> pending_;
	unsigned long queued_ = 0, done_ = 0;
	bool started_ = false, stop_ = false;
	std::thread thread_;
};
rcu_worker worker;
} // namespace

extern "C" void __rcu_read_lock(void)
{
	rcu_reader &r = my_reader.r;
	if (r.nesting++ == 0) {
		r.inside.store(true, std::memory_order_seq_cst);
		std::atomic_thread_fence(std::memory_order_seq_cst);
	}
}

extern "C" void __rcu_read_unlock(void)
{
	rcu_reader &r = my_reader.r;
	if (--r.nesting == 0)
		r.inside.store(false, std::memory_order_release);
}

extern "C" int rcu_read_lock_held(void)
{
	return my_reader.r.nesting > 0;
}

extern "C" void synchronize_rcu(void)
{
	std::lock_guard<std::mutex> gp(gp_lock);
	std::atomic_thread_fence(std::memory_order_seq_cst);
	std::vector<rcu_reader *> snapshot;
	{
		std::lock_guard<std::mutex> g(readers_lock);
		snapshot = readers;
	}
	for (rcu_reader *r : snapshot) {
		for (;;) {
			{
				// The reader may exit and unregister while we wait.
				std::lock_guard<std::mutex> g(readers_lock);
				bool alive = false;
				for (rcu_reader *x : readers)
					alive |= x == r;
				if (!alive)
					break;
				// Seen outside a section after the grace period began:
				// whatever it reads next is already unpublished.
				if (!r->inside.load(std::memory_order_seq_cst))
					break;
			}
			std::this_thread::yield();
		}
	}
}

extern "C" void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	worker.queue({head, func, nullptr});
}

extern "C" void kvfree_call_rcu(struct rcu_head *head, void *ptr)
{
	worker.queue({head, nullptr, ptr});
}

extern "C" void rcu_barrier(void)
{
	worker.wait_all();
}

extern "C" __attribute__((weak)) void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_count_sub((int)cnt);
}

// Static keys: no code is patched on the host, the key's count is the
// branch; the switches are counted for the tests. Weak, so that a test
// linking the real static-key code gets that.
namespace {
std::atomic<int> key_enables{0}, key_disables{0};
} // namespace

int host::static_key_enables()
{
	return key_enables;
}

int host::static_key_disables()
{
	return key_disables;
}

extern "C" __attribute__((weak)) void static_key_enable(struct static_key *key)
{
	key_enables++;
	atomic_set(&key->enabled, 1);
}

extern "C" __attribute__((weak)) void static_key_disable(struct static_key *key)
{
	key_disables++;
	atomic_set(&key->enabled, 0);
}

// CPU hot-plug registrations: no processor comes or goes in a host test
// unless the test drives it, so a registration only succeeds; one that
// asks for its start-up callback to be invoked gets it for CPU 0. The
// registrations are counted and the tear-down callback of each fixed
// state kept, for a test that plays a processor going away. Weak, so a
// test that drives hot-plug brings its own.
namespace {
std::atomic<int> cpuhp_registered{0};
std::atomic<int (*)(unsigned int)> cpuhp_teardowns[CPUHP_AP_ONLINE_DYN + 1];
} // namespace

int host::cpuhp_registrations()
{
	return cpuhp_registered;
}

int host::cpuhp_teardown(int state, unsigned int cpu)
{
	if (state < 0 || state >= CPUHP_AP_ONLINE_DYN)
		return -ENOENT;
	int (*teardown)(unsigned int) = cpuhp_teardowns[state].load();
	return teardown ? teardown(cpu) : -ENOENT;
}

extern "C" __attribute__((weak)) int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
							  int (*startup)(unsigned int cpu),
							  int (*teardown)(unsigned int cpu), bool multi_instance)
{
	(void)name;
	(void)multi_instance;
	cpuhp_registered++;
	if (state < CPUHP_AP_ONLINE_DYN)
		cpuhp_teardowns[state] = teardown;
	if (invoke && startup)
		startup(0);
	return state == CPUHP_AP_ONLINE_DYN ? CPUHP_AP_ONLINE_DYN : 0;
}
