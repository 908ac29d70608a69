// Test-only lower layer for the lock tests; never linked into the kernel.
// It stands in for the scheduler core's preemption count, the interrupt
// flag, per-CPU areas and the kernel log, so that the real lock code runs
// unchanged on host threads.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "locking_support.h"

// The kernel's bit helpers share this name with the C library.
#define ffs k_ffs

#include <arch/setup.h>
#include <orvek/config.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/cpumask.h>
#include <orvek/kernel.h>
#include <orvek/rcuwait.h>
#include <orvek/rcupdate.h>
#include <orvek/irqflags.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/workqueue.h>
#include <arch/x86_init.h>

extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];
struct cpuinfo_x86 boot_cpu_data;
int console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
}

#define HOST_CPUS 16

namespace {
std::atomic<unsigned int> next_cpu{0};
thread_local int this_cpu = -1;
thread_local int preempt_counter;
thread_local unsigned long irq_flags = X86_EFLAGS_IF;
std::mutex log_lock;
std::string log_text;
} // namespace

void lt::set_cpu(unsigned int cpu)
{
	this_cpu = (int)(cpu % HOST_CPUS);
}

std::string lt::log()
{
	std::lock_guard<std::mutex> g(log_lock);
	return log_text;
}

void lt::log_clear()
{
	std::lock_guard<std::mutex> g(log_lock);
	log_text.clear();
}

bool lt::wait_until(const std::function<bool()> &pred)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::yield();
	}
	return true;
}

extern "C" unsigned int raw_smp_processor_id(void)
{
	if (this_cpu < 0)
		this_cpu = (int)(next_cpu.fetch_add(1) % HOST_CPUS);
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
extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_counter -= (int)cnt;
}

// Per-CPU areas: one copy of the per-CPU section per host CPU, followed by
// room for dynamic per-CPU allocations (never freed: tests are short).
static constexpr size_t PCPU_DYNAMIC = 64 * 1024;
static size_t pcpu_dyn_next;
static std::mutex pcpu_dyn_lock;
extern "C" char __start_orvek_percpu[] __attribute__((weak));
extern "C" char __stop_orvek_percpu[] __attribute__((weak));

__attribute__((constructor)) static void percpu_setup()
{
	for (unsigned int cpu = 0; cpu < HOST_CPUS; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_online(cpu, true);
	}
	size_t size = __start_orvek_percpu ? (size_t)(__stop_orvek_percpu - __start_orvek_percpu) : 0;
	size_t unit = ((size + 4095) & ~(size_t)4095) + PCPU_DYNAMIC;
	pcpu_dyn_next = size;
	char *base = (char *)mmap(nullptr, unit * HOST_CPUS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (base == MAP_FAILED)
		abort();
	for (unsigned int cpu = 0; cpu < HOST_CPUS; cpu++) {
		memcpy(base + cpu * unit, __start_orvek_percpu, size);
		__per_cpu_offset[cpu] = (unsigned long)(base + cpu * unit - __start_orvek_percpu);
	}
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	const char *text = buf;
	while (text[0] == KERN_SOH_ASCII && text[1])
		text += 2;
	std::lock_guard<std::mutex> g(log_lock);
	log_text += text;
	return n;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

extern "C" void __warn_printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs, const char *msg)
{
	(void)caller;
	(void)taint;
	(void)regs;
	(void)msg;
	printk("WARNING: at %s:%d\n", file, line);
}

extern "C" void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	abort();
}

// ---- tasks: each thread is one; sleeps block on its own condition ----
// Task records live until the process ends, so a waker may still touch a
// task whose thread has finished.

namespace {
struct host_task {
	struct task_struct t;  // first: tasks are found from their descriptor
	std::mutex m;
	std::condition_variable cv;
	std::atomic<long> state{TASK_RUNNING};
	std::atomic<bool> on_cpu{true};
	std::atomic<bool> sig{false}, fatal{false};
	std::atomic<unsigned long> sleeps{0};
	std::atomic<bool> resched{false};
	std::atomic<bool> rt{false};
	unsigned int cpu = 0;
};
std::mutex tasks_lock;
std::deque<host_task> tasks;
std::atomic<int> next_pid{1};
thread_local host_task *self;

host_task *ht(const struct task_struct *t)
{
	return reinterpret_cast<host_task *>(const_cast<struct task_struct *>(t));
}

// Sets the task running if its state is in mask; true if it was asleep.
bool try_wake(host_task *h, long mask)
{
	std::lock_guard<std::mutex> g(h->m);
	long s = h->state.load();
	if (s == TASK_RUNNING || !(s & mask))
		return false;
	h->state = TASK_RUNNING;
	h->cv.notify_all();
	return true;
}

// Sleeps until running again, or for at most ms milliseconds (ms < 0: no
// limit). Returns true when it timed out.
bool sleep_self(long ms)
{
	host_task *h = self;
	int pc = preempt_count();
	bool timed_out = false;
	std::unique_lock<std::mutex> g(h->m);
	if (h->state.load() == TASK_RUNNING)
		return false;
	h->sleeps++;
	h->on_cpu = false;
	auto running = [h] { return h->state.load() == TASK_RUNNING; };
	if (ms < 0)
		h->cv.wait(g, running);
	else if (!h->cv.wait_for(g, std::chrono::milliseconds(ms), running)) {
		h->state = TASK_RUNNING;
		timed_out = true;
	}
	h->on_cpu = true;
	(void)pc;
	return timed_out;
}
} // namespace

extern "C" struct task_struct *get_current(void)
{
	if (!self) {
		std::lock_guard<std::mutex> g(tasks_lock);
		tasks.emplace_back();
		self = &tasks.back();
		self->t.pid = next_pid++;
		self->t.prio = self->t.normal_prio = 120;
		strcpy(self->t.comm, "host-task");
	}
	self->cpu = raw_smp_processor_id();
	return &self->t;
}

struct task_struct *lt::task()
{
	return get_current();
}

void lt::send_signal(struct task_struct *t, bool fatal)
{
	host_task *h = ht(t);
	h->sig = true;
	if (fatal)
		h->fatal = true;
	try_wake(h, fatal ? (TASK_INTERRUPTIBLE | TASK_WAKEKILL) : TASK_INTERRUPTIBLE);
}

void lt::clear_signals(struct task_struct *t)
{
	ht(t)->sig = false;
	ht(t)->fatal = false;
}

bool lt::sleeping(struct task_struct *t)
{
	return !ht(t)->on_cpu.load();
}

unsigned long lt::sleeps(struct task_struct *t)
{
	return ht(t)->sleeps.load();
}

extern "C" void set_current_state(long state)
{
	get_current();
	self->state.store(state, std::memory_order_seq_cst);
}

extern "C" void __set_current_state(long state)
{
	get_current();
	self->state.store(state, std::memory_order_relaxed);
}

extern "C" void schedule(void)
{
	get_current();
	sleep_self(-1);
}

extern "C" void schedule_preempt_disabled(void)
{
	preempt_count_sub(1);
	schedule();
	preempt_count_add(1);
}

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
}

extern "C" long schedule_timeout(long timeout)
{
	get_current();
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		sleep_self(-1);
		return timeout;
	}
	if (sleep_self(timeout)) {
		__atomic_add_fetch((unsigned long *)&jiffies, (unsigned long)timeout, __ATOMIC_SEQ_CST);
		return 0;
	}
	return timeout > 1 ? timeout - 1 : 1;
}

extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_wake(ht(p), (long)state);
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return try_wake(ht(p), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE | TASK_WAKEKILL);
}

extern "C" void get_task_struct(struct task_struct *p)
{
	(void)p;
}

extern "C" void put_task_struct(struct task_struct *p)
{
	(void)p;
}

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *expected = nullptr;
	if (!__atomic_compare_exchange_n(&task->wake_q.next, &expected, WAKE_Q_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return;
	get_task_struct(task);
	*head->lastp = &task->wake_q;
	head->lastp = &task->wake_q.next;
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	wake_q_add(head, task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = reinterpret_cast<struct task_struct *>(
			reinterpret_cast<char *>(node) - offsetof(struct task_struct, wake_q));
		node = node->next;
		__atomic_store_n(&task->wake_q.next, (struct wake_q_node *)nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(task);
		put_task_struct(task);
	}
}

extern "C" int signal_pending_state(long state, struct task_struct *p)
{
	host_task *h = ht(p);
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!h->sig.load())
		return 0;
	return (state & TASK_INTERRUPTIBLE) || h->fatal.load();
}

extern "C" bool need_resched(void)
{
	get_current();
	return self->resched.load();
}

void lt::set_need_resched(struct task_struct *t, bool on)
{
	ht(t)->resched = on;
}

void lt::set_on_cpu(struct task_struct *t, bool on)
{
	ht(t)->on_cpu = on;
}

extern "C" bool task_on_cpu(const struct task_struct *p)
{
	return ht(p)->on_cpu.load();
}

extern "C" unsigned int task_cpu(const struct task_struct *p)
{
	return ht(p)->cpu;
}

extern "C" void might_resched(void)
{
}

extern "C" int io_schedule_prepare(void)
{
	return 0;
}

extern "C" void io_schedule_finish(int token)
{
	(void)token;
}

void lt::set_rt(struct task_struct *t, bool on)
{
	ht(t)->rt = on;
}

extern "C" bool rt_task(const struct task_struct *p)
{
	return ht(p)->rt.load();
}

extern "C" u64 sched_clock(void)
{
	return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// ---- RCU and the boot stage, as far as the lock code uses them ----
// Test threads run no read-side section across a test's unregister, so a
// grace period only needs counting.
namespace {
std::atomic<unsigned long> grace_periods{0};
}

extern "C" {
enum system_states system_state = SYSTEM_RUNNING;
}

extern "C" void __rcu_read_lock(void)
{
	preempt_count_add(1);
}

extern "C" void __rcu_read_unlock(void)
{
	preempt_count_sub(1);
}

extern "C" void synchronize_rcu(void)
{
	grace_periods++;
}

unsigned long lt::grace_periods_waited()
{
	return grace_periods.load();
}

// ---- boot memory: large hash tables from the host heap, kept for the
// whole run ----
extern "C" void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
					 int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
					 unsigned long low_limit, unsigned long high_limit)
{
	(void)tablename;
	(void)scale;
	(void)flags;
	(void)low_limit;
	(void)high_limit;
	unsigned int shift = 0;
	while ((1UL << shift) < numentries)
		shift++;
	static std::deque<std::vector<char>> tables;
	tables.emplace_back(bucketsize << shift, 0);
	*hash_shift = shift;
	if (hash_mask)
		*hash_mask = (1U << shift) - 1;
	return tables.back().data();
}

// The bitmap library's weight, for the CPU-mask counts (the rest of the
// bitmap library is not linked here).
extern "C" unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	unsigned int w = 0;
	for (unsigned int i = 0; i < bits; i++)
		w += (bitmap[i / 64] >> (i % 64)) & 1;
	return w;
}

extern "C" {
// The lock-debugging switch the dump code owns in the kernel.
int debug_locks_silent;
}

void lt::set_prio(struct task_struct *t, int prio)
{
	t->normal_prio = prio;
	t->prio = prio;
}

// The scheduler's boost: the better of the task's own priority and its
// top waiter's.
extern "C" void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	int prio = p->normal_prio;
	if (pi_task && pi_task->prio < prio)
		prio = pi_task->prio;
	__atomic_store_n(&p->prio, prio, __ATOMIC_SEQ_CST);
}

extern "C" void *__alloc_percpu(size_t size, size_t align)
{
	std::lock_guard<std::mutex> g(pcpu_dyn_lock);
	if (align < 8)
		align = 8;
	size_t off = (pcpu_dyn_next + align - 1) & ~(align - 1);
	pcpu_dyn_next = off + size;
	for (unsigned int cpu = 0; cpu < HOST_CPUS; cpu++)
		memset(__start_orvek_percpu + __per_cpu_offset[cpu] + off, 0, size);
	return __start_orvek_percpu + off;
}

extern "C" void free_percpu(void *ptr)
{
	(void)ptr;
}

extern "C" bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	(void)flags;
	(void)node;
	*mask = (cpumask_var_t)calloc(1, sizeof(struct cpumask));
	return *mask != nullptr;
}

extern "C" void free_cpumask_var(cpumask_var_t mask)
{
	free(mask);
}

// ---- the platform below the cross-CPU calls: an IPI sets a flag that the
// target CPU's server thread (lt::cpu_server) handles ----
namespace {
std::atomic<int> ipi_pending[HOST_CPUS];
std::atomic<unsigned long> ipis_sent{0};
}

extern "C" void send_call_function_single_ipi(int cpu)
{
	ipis_sent++;
	ipi_pending[cpu] = 1;
}

extern "C" void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	unsigned int cpu;
	for_each_cpu(cpu, mask)
		send_call_function_single_ipi((int)cpu);
}

unsigned long lt::ipis()
{
	return ipis_sent.load();
}

lt::cpu_server::cpu_server(unsigned int c, bool start) : cpu(c), serving(start)
{
	th = std::thread([this] {
		lt::set_cpu(cpu);
		while (!stop.load()) {
			if (serving.load() && ipi_pending[cpu].exchange(0)) {
				local_irq_disable();
				generic_smp_call_function_single_interrupt();
				local_irq_enable();
				handled++;
			}
			std::this_thread::yield();
		}
	});
}

lt::cpu_server::~cpu_server()
{
	stop = true;
	th.join();
}

extern "C" void sched_ttwu_pending(void *arg)
{
	(void)arg;
}
extern "C" void wake_up_if_idle(int cpu)
{
	(void)cpu;
}
extern "C" void arch_disable_smp_support(void)
{
}
extern "C" void idle_threads_init(void)
{
}
extern "C" void cpuhp_threads_init(void)
{
}
extern "C" void bringup_nonboot_cpus(unsigned int max_cpus)
{
	(void)max_cpus;
}
extern "C" void smp_cpus_done(unsigned int max_cpus)
{
	(void)max_cpus;
}
extern "C" bool local_softirq_pending(void)
{
	return false;
}
extern "C" void do_softirq(void)
{
}
extern "C" int cpu_to_node(int cpu)
{
	(void)cpu;
	return 0;
}
extern "C" unsigned int num_online_nodes(void)
{
	return 1;
}
extern "C" void arch_irq_work_raise(void)
{
}
extern "C" bool arch_irq_work_has_interrupt(void)
{
	return true;
}
extern "C" bool tick_nohz_tick_stopped(void)
{
	return false;
}
extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	struct task_struct *t = __atomic_load_n(&w->task, __ATOMIC_ACQUIRE);
	return t ? wake_up_process(t) : 0;
}

extern "C" bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
			     unsigned int bits)
{
	unsigned long any = 0;
	for (unsigned int k = 0; k < (bits + 63) / 64; k++) {
		unsigned long mask = (k == bits / 64 && bits % 64) ? (1UL << (bits % 64)) - 1 : ~0UL;
		dst[k] = bitmap1[k] & bitmap2[k] & mask;
		any |= dst[k];
	}
	return any != 0;
}

// ---- per-CPU kernel threads, completions and the rest below the CPU
// stopper ----
#include <orvek/completion.h>
#include <orvek/list.h>
#include <orvek/wait.h>
#include <orvek/smpboot.h>
#include <orvek/stop_machine.h>

namespace {
std::deque<std::thread> percpu_threads;
std::atomic<bool> percpu_threads_stop{false};
} // namespace

// Each thread sleeps until woken and runs thread_fn while thread_should_run.
extern "C" int smpboot_register_percpu_thread(struct smp_hotplug_thread *ht)
{
	for (unsigned int cpu = 0; cpu < HOST_CPUS; cpu++) {
		std::atomic<struct task_struct *> t{nullptr};
		percpu_threads.emplace_back([ht, cpu, &t] {
			lt::set_cpu(cpu);
			*per_cpu_ptr(ht->store, cpu) = lt::task();
			if (ht->create)
				ht->create(cpu);
			t = lt::task();
			for (;;) {
				set_current_state(TASK_INTERRUPTIBLE);
				if (percpu_threads_stop.load()) {
					__set_current_state(TASK_RUNNING);
					return;
				}
				if (ht->thread_should_run(cpu)) {
					__set_current_state(TASK_RUNNING);
					ht->thread_fn(cpu);
				} else {
					sleep_self(5);
				}
			}
		});
		lt::wait_until([&] { return t.load() != nullptr; });
	}
	return 0;
}

void lt::stop_percpu_threads()
{
	percpu_threads_stop = true;
	for (auto &t : percpu_threads)
		t.join();
	percpu_threads.clear();
	percpu_threads_stop = false;
}

extern "C" int kthread_park(struct task_struct *k)
{
	(void)k;
	return 0;
}
extern "C" void kthread_unpark(struct task_struct *k)
{
	(void)k;
}
extern "C" void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	(void)cpu;
	(void)stop;
}
extern "C" void init_waitqueue_head(struct wait_queue_head *wq_head)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

// Calls each entry's wake function from the head; stops after nr
// exclusive entries said yes.
extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key)
{
	unsigned long flags;
	int remaining = nr;
	struct wait_queue_entry *curr, *next;
	spin_lock_irqsave(&wq_head->lock, flags);
	list_for_each_entry_safe(curr, next, &wq_head->head, entry) {
		unsigned int wflags = curr->flags;
		int ret = curr->func(curr, mode, 0, key);
		if (ret < 0)
			break;
		if (ret && (wflags & WQ_FLAG_EXCLUSIVE) && !--remaining)
			break;
	}
	spin_unlock_irqrestore(&wq_head->lock, flags);
	return nr - remaining;
}

// rcu_sync for tests: enter switches readers to the slow path after a
// (counted) grace period; exit switches back at once.
#include <orvek/rcu_sync.h>

extern "C" void rcu_sync_init(struct rcu_sync *rsp)
{
	rsp->gp_state = GP_IDLE;
	rsp->gp_count = 0;
	init_waitqueue_head(&rsp->gp_wait);
}

extern "C" void rcu_sync_enter(struct rcu_sync *rsp)
{
	unsigned long flags;
	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	rsp->gp_count++;
	__atomic_store_n(&rsp->gp_state, (int)GP_PASSED, __ATOMIC_SEQ_CST);
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
	synchronize_rcu();
}

extern "C" void rcu_sync_exit(struct rcu_sync *rsp)
{
	unsigned long flags;
	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (!--rsp->gp_count)
		__atomic_store_n(&rsp->gp_state, (int)GP_IDLE, __ATOMIC_SEQ_CST);
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
}

extern "C" void rcu_sync_dtor(struct rcu_sync *rsp)
{
	(void)rsp;
}
extern "C" void complete(struct completion *x)
{
	__atomic_add_fetch(&x->done, 1, __ATOMIC_SEQ_CST);
}
extern "C" void wait_for_completion(struct completion *x)
{
	for (;;) {
		unsigned int d = __atomic_load_n(&x->done, __ATOMIC_SEQ_CST);
		if (d && __atomic_compare_exchange_n(&x->done, &d, d - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return;
		std::this_thread::sleep_for(std::chrono::microseconds(50));
	}
}
extern "C" bool completion_done(struct completion *x)
{
	return __atomic_load_n(&x->done, __ATOMIC_SEQ_CST) != 0;
}
extern "C" void cpus_read_lock(void)
{
}
extern "C" void cpus_read_unlock(void)
{
}
extern "C" void touch_nmi_watchdog(void)
{
}
extern "C" void touch_softlockup_watchdog(void)
{
}
extern "C" void rcu_momentary_eqs(void)
{
}
extern "C" const struct cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return cpumask_of(cpu);
}

// Bound workers: a queued item runs at once on the queuing thread, which
// is all smp_call_on_cpu needs of them here.
extern "C" {
struct workqueue_struct *system_wq;
struct x86_platform_ops x86_platform;
}
static void no_vcpu_pin(int)
{
}
extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	(void)cpu, (void)wq;
	if (!x86_platform.hyper.pin_vcpu)
		x86_platform.hyper.pin_vcpu = no_vcpu_pin;
	work->func(work);
	return true;
}
