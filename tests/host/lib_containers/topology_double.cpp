// Test-only stand-ins for the topology, random-number, sequential-file,
// wait-queue, task and interrupt-notifier services the CPU-mask and
// scalable-bitmap code calls. Built with the kernel-name renames, since it
// includes the kernel's bit operations.
#include <cstdarg>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "containers_support.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/kref.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

// ---- topology ----

namespace {
std::vector<int> topo_node, topo_sibling, topo_core;
std::vector<struct cpumask> sibling_masks, core_masks;
std::mutex rnd_lock;
std::mt19937 rnd(12345);
} // namespace

extern "C" {
unsigned int nr_node_ids = 1;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];

int cpu_to_node(int cpu)
{
	return cpu < (int)topo_node.size() ? topo_node[cpu] : 0;
}

const struct cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return &sibling_masks.at(cpu);
}

const struct cpumask *topology_core_cpumask(unsigned int cpu)
{
	return &core_masks.at(cpu);
}

u32 __get_random_u32_below(u32 ceil)
{
	std::lock_guard<std::mutex> g(rnd_lock);
	return rnd() % ceil;
}

// The boot allocator: the shared stand-in (tests/host/support/memblock.cpp).
}

void ctest::set_topology(const std::vector<int> &node, const std::vector<int> &sibling, const std::vector<int> &core)
{
	unsigned int n = node.size();
	topo_node = node;
	topo_sibling = sibling;
	topo_core = core;
	nr_cpu_ids = n;
	nr_node_ids = 1;
	for (int x : node)
		if ((unsigned int)x + 1 > nr_node_ids)
			nr_node_ids = (unsigned int)x + 1;
	for (unsigned int i = 0; i < MAX_NUMNODES; i++) {
		if (!node_to_cpumask_map[i])
			node_to_cpumask_map[i] = (struct cpumask *)calloc(1, sizeof(struct cpumask));
		memset(node_to_cpumask_map[i], 0, sizeof(struct cpumask));
	}
	sibling_masks.assign(n, cpumask{});
	core_masks.assign(n, cpumask{});
	memset(&__cpu_possible_mask, 0, sizeof(struct cpumask));
	memset(&__cpu_present_mask, 0, sizeof(struct cpumask));
	memset(&__cpu_online_mask, 0, sizeof(struct cpumask));
	__num_online_cpus.counter = 0;
	for (unsigned int c = 0; c < n; c++) {
		set_cpu_possible(c, true);
		set_cpu_present(c, true);
		set_cpu_online(c, true);
		cpumask_set_cpu(c, node_to_cpumask_map[node[c]]);
		for (unsigned int o = 0; o < n; o++) {
			if (sibling[o] == sibling[c])
				cpumask_set_cpu(o, &sibling_masks[c]);
			if (core[o] == core[c])
				cpumask_set_cpu(o, &core_masks[c]);
		}
	}
}

// ---- sequential files ----

struct seq_file {
	std::string text;
};

struct seq_file *ctest::new_seq_file()
{
	return new seq_file;
}

std::string ctest::seq_text(struct seq_file *m)
{
	return m->text;
}

void ctest::free_seq_file(struct seq_file *m)
{
	delete m;
}

extern "C" void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	m->text += buf;
}

extern "C" void seq_puts(struct seq_file *m, const char *s)
{
	m->text += s;
}

extern "C" void seq_putc(struct seq_file *m, char c)
{
	m->text += c;
}

// ---- wait queues and tasks ----

extern "C" bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	(void)state;
	unsigned long flags;
	bool was_empty = false;
	spin_lock_irqsave(&wq_head->lock, flags);
	wq_entry->flags |= 0x01; // exclusive
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		list_add_tail(&wq_entry->entry, &wq_head->head);
	}
	spin_unlock_irqrestore(&wq_head->lock, flags);
	return was_empty;
}

extern "C" void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	unsigned long flags;
	spin_lock_irqsave(&wq_head->lock, flags);
	wq_entry->flags &= ~0x01u;
	list_add(&wq_entry->entry, &wq_head->head);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

namespace {
thread_local long task_state;
} // namespace

extern "C" void set_current_state(long state)
{
	__atomic_store_n(&task_state, state, __ATOMIC_SEQ_CST);
}

extern "C" void __set_current_state(long state)
{
	task_state = state;
}

extern "C" int wake_up_process(struct task_struct *p)
{
	(void)p;
	return 1;
}

// ---- interrupt affinity notifiers ----

struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *, const cpumask_t *mask);
	void (*release)(struct kref *ref);
};

namespace {
std::map<unsigned int, irq_affinity_notify *> notifiers;
int irq_next_error;
} // namespace

struct irq_affinity_notify *ctest::irq_notifier(unsigned int irq)
{
	auto it = notifiers.find(irq);
	return it == notifiers.end() ? nullptr : it->second;
}

void ctest::irq_notify(unsigned int irq, const struct cpumask *mask)
{
	irq_affinity_notify *n = irq_notifier(irq);
	if (n)
		n->notify(n, mask);
}

void ctest::irq_fail_next(int err)
{
	irq_next_error = err;
}

extern "C" int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	if (irq_next_error) {
		int err = irq_next_error;
		irq_next_error = 0;
		return err;
	}
	irq_affinity_notify *old = ctest::irq_notifier(irq);
	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		notifiers[irq] = notify;
	} else {
		notifiers.erase(irq);
	}
	if (old)
		kref_put(&old->kref, old->release);
	return 0;
}

// ---- pages and scatterlists ----

#include <orvek/mm_types.h>
#include <orvek/scatterlist.h>

namespace {
unsigned long pfn_hole; // pages at and above this address are moved away
} // namespace

void ctest::set_pfn_hole(const void *addr)
{
	pfn_hole = (unsigned long)addr & ~(PAGE_SIZE - 1);
}

// A page descriptor is stood in for by the page's own address (never
// dereferenced); the frame number is the address's, shifted past a hole.
extern "C" struct page *virt_to_page(const void *addr)
{
	return (struct page *)((unsigned long)addr & ~(PAGE_SIZE - 1));
}

extern "C" unsigned long page_to_pfn(const struct page *page)
{
	unsigned long a = (unsigned long)page;
	return (a >> PAGE_SHIFT) + (pfn_hole && a >= pfn_hole ? 1000 : 0);
}

extern "C" struct scatterlist *sg_next(struct scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (sg_is_chain(sg))
		sg = sg_chain_ptr(sg);
	return sg;
}
