// Stand-ins of the services list_lru and the shrinker core call: two
// memory nodes, with an object's node chosen by the test; a reader-writer
// semaphore on a host mutex; no signals.
#include <map>
#include <mutex>

#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/nodemask.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/vmstat.h>

#include "lru_doubles.h"

unsigned int nr_node_ids = 2;
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
nodemask_t node_states[NR_NODE_STATES];

namespace {
std::mutex nid_lock;
std::map<const void *, int> nid_of;
struct page node_pages[2];
} // namespace

void lru_test::set_nid(const void *item, int nid)
{
	std::lock_guard<std::mutex> g(nid_lock);
	nid_of[item] = nid;
}

void lru_test::set_online_nodes(int n)
{
	for (auto &w : node_states[N_ONLINE].bits)
		w = 0;
	for (int i = 0; i < n; i++)
		node_states[N_ONLINE].bits[0] |= 1UL << i;
}

extern "C" struct page *virt_to_page(const void *addr)
{
	int nid = 0;
	{
		std::lock_guard<std::mutex> g(nid_lock);
		auto it = nid_of.find(addr);
		if (it != nid_of.end())
			nid = it->second;
	}
	struct page *p = &node_pages[nid];
	set_page_links(p, 0, nid);
	return p;
}

// The shrinker core's semaphore: these tests register and shrink from one
// thread, so it is never contended.
extern "C" int down_read_trylock(struct rw_semaphore *sem)
{
	(void)sem;
	return 1;
}
extern "C" void up_read(struct rw_semaphore *sem)
{
	(void)sem;
}
extern "C" void down_write(struct rw_semaphore *sem)
{
	(void)sem;
}
extern "C" void up_write(struct rw_semaphore *sem)
{
	(void)sem;
}
extern "C" bool fatal_signal_pending(struct task_struct *p)
{
	(void)p;
	return false;
}

extern "C" int cond_resched(void)
{
	return 0;
}
