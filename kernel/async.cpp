// Asynchronous function calls. Cookies are assigned and entries appended
// under async_lock, so both lists stay in cookie order; calls may finish
// in any order, and a wait compares only against the first pending entry.
// async_lock is taken with interrupts saved: scheduling may happen with
// interrupts off.
#include <orvek/async.h>
#include <orvek/atomic.h>
#include <orvek/init.h>
#include <orvek/ktime.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

// Beyond this many pending calls, new ones run synchronously (or are
// refused by async_schedule_dev_nocall).
static constexpr int MAX_WORK = 32768;

struct async_entry {
	struct list_head domain_list; // on domain->pending; async_lock
	struct list_head global_list; // on async_global_pending; async_lock
	struct work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	struct async_domain *domain;
};

static DEFINE_SPINLOCK(async_lock);
static async_cookie_t next_cookie __guarded_by(async_lock) = 1;
static LIST_HEAD(async_global_pending); // registered domains' entries; async_lock
static ASYNC_DOMAIN(async_dfl_domain);
static atomic_t entry_count;
static DECLARE_WAIT_QUEUE_HEAD(async_done);

extern "C" async_cookie_t lowest_in_progress(struct async_domain *domain)
{
	struct async_entry *first = nullptr;
	async_cookie_t ret = ASYNC_COOKIE_MAX;

	spin_lock_irqsave_guard g(&async_lock);
	if (domain) {
		if (!list_empty(&domain->pending))
			first = list_first_entry(&domain->pending, struct async_entry, domain_list);
	} else {
		if (!list_empty(&async_global_pending))
			first = list_first_entry(&async_global_pending, struct async_entry, global_list);
	}
	if (first)
		ret = first->cookie;
	return ret;
}

static void async_run_entry_fn(struct work_struct *work)
{
	struct async_entry *entry = container_of(work, struct async_entry, work);
	ktime_t calltime = 0;

	if (initcall_debug && system_state < SYSTEM_RUNNING) {
		pr_debug("calling  %lli_%pS @ %i\n", (long long)entry->cookie, entry->func, task_pid_nr(current));
		calltime = ktime_get();
	}

	entry->func(entry->data, entry->cookie);

	if (initcall_debug && system_state < SYSTEM_RUNNING) {
		s64 ns = ktime_to_ns(ktime_sub(ktime_get(), calltime));
		pr_debug("initcall %lli_%pS returned after %lld usecs\n", (long long)entry->cookie, entry->func,
			 (long long)(ns >> 10));
	}

	{
		spin_lock_irqsave_guard g(&async_lock);
		list_del_init(&entry->domain_list);
		list_del_init(&entry->global_list);
		kfree(entry);
		atomic_dec(&entry_count);
	}

	wake_up(&async_done);
}

// Queues an initialised entry and returns its cookie.
static async_cookie_t __async_schedule_node_domain(async_func_t func, void *data, int node,
						   struct async_domain *domain, struct async_entry *entry)
{
	async_cookie_t newcookie;

	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;

	{
		spin_lock_irqsave_guard g(&async_lock);
		newcookie = entry->cookie = next_cookie++;
		list_add_tail(&entry->domain_list, &domain->pending);
		if (domain->registered)
			list_add_tail(&entry->global_list, &async_global_pending);
		atomic_inc(&entry_count);
	}

	queue_work_node(node, system_unbound_wq, &entry->work);
	return newcookie;
}

extern "C" async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node,
						     struct async_domain *domain)
{
	struct async_entry *entry = (struct async_entry *)kzalloc(sizeof(*entry), GFP_ATOMIC);

	// Out of memory or too much pending: run the call here and now.
	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		async_cookie_t newcookie;

		kfree(entry);
		{
			spin_lock_irqsave_guard g(&async_lock);
			newcookie = next_cookie++;
		}
		func(data, newcookie);
		return newcookie;
	}
	return __async_schedule_node_domain(func, data, node, domain, entry);
}

extern "C" async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

extern "C" bool async_schedule_dev_nocall(async_func_t func, struct device *dev)
{
	struct async_entry *entry = (struct async_entry *)kzalloc(sizeof(*entry), GFP_KERNEL);

	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		kfree(entry);
		return false;
	}
	// Devices carry no NUMA node yet: any node will do.
	__async_schedule_node_domain(func, dev, NUMA_NO_NODE, &async_dfl_domain, entry);
	return true;
}

extern "C" void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	ktime_t starttime = 0;

	if (initcall_debug && system_state < SYSTEM_RUNNING) {
		pr_debug("async_waiting @ %i\n", task_pid_nr(current));
		starttime = ktime_get();
	}

	wait_event(async_done, lowest_in_progress(domain) >= cookie);

	if (initcall_debug && system_state < SYSTEM_RUNNING) {
		s64 ns = ktime_to_ns(ktime_sub(ktime_get(), starttime));
		pr_debug("async_continuing @ %i after %lli usec\n", task_pid_nr(current), (long long)(ns >> 10));
	}
}

extern "C" void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

extern "C" void async_synchronize_full_domain(struct async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

extern "C" void async_synchronize_full(void)
{
	async_synchronize_full_domain(nullptr);
}

extern "C" bool current_is_async(void)
{
	struct work_struct *work = current_work();

	return work && work->func == async_run_entry_fn;
}
