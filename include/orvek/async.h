// Asynchronous function calls: functions run in parallel on the unbound
// system workqueue, numbered by increasing cookies and grouped in
// domains; the waits return once every call scheduled before a given
// cookie has finished.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/numa.h>
#include <orvek/types.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

// Stands for "after everything".
#define ASYNC_COOKIE_MAX ((async_cookie_t)~0ULL)

// A set of asynchronous calls that can be waited for together. The calls
// of a registered domain also appear on the global list that
// async_synchronize_full waits for; an exclusive domain's do not.
struct async_domain {
	struct list_head pending; // in cookie order; guarded by async_lock
	unsigned registered : 1;
};

#define ASYNC_DOMAIN(_name) struct async_domain _name = {LIST_HEAD_INIT(_name.pending), 1}
#define ASYNC_DOMAIN_EXCLUSIVE(_name) struct async_domain _name = {LIST_HEAD_INIT(_name.pending), 0}

struct device;

__BEGIN_DECLS
// Any context, interrupts may be off.
async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);
// Schedules func(dev, cookie); false, with nothing run, when it cannot.
// May sleep.
bool async_schedule_dev_nocall(async_func_t func, struct device *dev);
// The waits may sleep.
void async_synchronize_full(void);
void async_synchronize_full_domain(struct async_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
// Whether the current task is a workqueue worker running an
// asynchronous call.
bool current_is_async(void);
// The cookie of the oldest pending call of domain (of all registered
// domains when null), or ASYNC_COOKIE_MAX when there is none.
async_cookie_t lowest_in_progress(struct async_domain *domain);
__END_DECLS

static inline async_cookie_t async_schedule(async_func_t func, void *data)
{
	return async_schedule_node(func, data, NUMA_NO_NODE);
}

static inline async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain)
{
	return async_schedule_node_domain(func, data, NUMA_NO_NODE, domain);
}
