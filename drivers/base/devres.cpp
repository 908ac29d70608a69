// Managed resources: records tied to a device's driver binding, released
// newest first when the driver unbinds or its probe fails, with groups
// that mark a stretch of them.
//
// Context: any context the caller's allocation flags allow. The device's
// devres_lock (taken with interrupts saved) guards its list; release
// functions run with it dropped.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/devres.h>
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/mm_types.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

#include <stdarg.h>

#include "base.h"

struct devres_node {
	struct list_head entry;
	dr_release_t release;
	const char *name;
	size_t size;
};

struct devres {
	struct devres_node node;
	// The data area starts right after the header, at the minimum
	// alignment of the allocator.
	u8 __aligned(8) data[];
};

struct devres_group {
	struct devres_node node[2];
	void *id;
	int color;
};

static struct devres *res_to_dr(void *res)
{
	return (struct devres *)((u8 *)res - offsetof(struct devres, data));
}

static void set_node_dbginfo(struct devres_node *node, const char *name, size_t size)
{
	node->name = name;
	node->size = size;
}

static void group_open_release(struct device *dev, void *res)
{
	(void)dev;
	(void)res;
}

static void group_close_release(struct device *dev, void *res)
{
	(void)dev;
	(void)res;
}

static struct devres_group *node_to_group(struct devres_node *node)
{
	if (node->release == &group_open_release)
		return (struct devres_group *)((char *)node - offsetof(struct devres_group, node[0]));
	if (node->release == &group_close_release)
		return (struct devres_group *)((char *)node - offsetof(struct devres_group, node[1]));
	return nullptr;
}

static bool check_dr_size(size_t size, size_t *tot_size)
{
	return !__builtin_add_overflow(sizeof(struct devres), size, tot_size);
}

static struct devres *alloc_dr(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	size_t tot_size;
	struct devres *dr;

	if (!check_dr_size(size, &tot_size))
		return nullptr;
	dr = (struct devres *)kmalloc_node(tot_size, gfp, nid);
	if (unlikely(!dr))
		return nullptr;
	// Without __GFP_ZERO only the header needs clearing.
	if (!(gfp & __GFP_ZERO))
		memset(dr, 0, offsetof(struct devres, data));
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr;
}

static void add_dr(struct device *dev, struct devres_node *node)
{
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

static void replace_dr(struct device *dev, struct devres_node *old, struct devres_node *new_node)
{
	(void)dev;
	BUG_ON(!list_empty(&new_node->entry));
	list_replace(&old->entry, &new_node->entry);
}

extern "C" void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	struct devres *dr = alloc_dr(release, size, gfp | __GFP_ZERO, nid);

	if (unlikely(!dr))
		return nullptr;
	set_node_dbginfo(&dr->node, name, size);
	return dr->data;
}

extern "C" void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match, void *match_data,
				    void (*fn)(struct device *, void *, void *), void *data)
{
	struct devres_node *node, *tmp;
	unsigned long flags;

	if (!fn)
		return;
	spin_lock_irqsave(&dev->devres_lock, flags);
	list_for_each_entry_safe_reverse(node, tmp, &dev->devres_head, entry)
	{
		struct devres *dr = container_of(node, struct devres, node);

		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		fn(dev, dr->data, data);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

extern "C" void devres_free(void *res)
{
	if (res) {
		struct devres *dr = res_to_dr(res);

		BUG_ON(!list_empty(&dr->node.entry));
		kfree(dr);
	}
}

extern "C" void devres_add(struct device *dev, void *res)
{
	struct devres *dr = res_to_dr(res);
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

static struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres_node *node;

	list_for_each_entry_reverse(node, &dev->devres_head, entry)
	{
		struct devres *dr = container_of(node, struct devres, node);

		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

extern "C" void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, release, match, match_data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

extern "C" void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = res_to_dr(new_res);
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, new_dr->node.release, match, match_data);
	if (!dr) {
		add_dr(dev, &new_dr->node);
		dr = new_dr;
		new_res = nullptr;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	devres_free(new_res);
	return dr->data;
}

extern "C" void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, release, match, match_data);
	if (dr)
		list_del_init(&dr->node.entry);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

extern "C" int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (unlikely(!res))
		return -ENOENT;
	devres_free(res);
	return 0;
}

extern "C" int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (unlikely(!res))
		return -ENOENT;
	(*release)(dev, res);
	devres_free(res);
	return 0;
}

// Moves the ordinary resources of [first, end) to todo, and the groups
// that lie wholly inside the range. Returns the resources moved.
static int remove_nodes(struct device *dev, struct list_head *first, struct list_head *end, struct list_head *todo)
{
	struct devres_node *node, *n;
	int cnt = 0, nr_groups = 0;

	(void)dev;
	node = list_entry(first, struct devres_node, entry);
	list_for_each_entry_safe_from(node, n, end, entry)
	{
		struct devres_group *grp = node_to_group(node);

		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;

	// A group goes when both its markers are in the range, or its
	// opening marker is and it is still open.
	node = list_entry(first, struct devres_node, entry);
	list_for_each_entry_safe_from(node, n, end, entry)
	{
		struct devres_group *grp = node_to_group(node);

		BUG_ON(!grp || list_empty(&grp->node[0].entry));
		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

static void release_nodes(struct device *dev, struct list_head *todo)
{
	struct devres *dr, *tmp;

	list_for_each_entry_safe_reverse(dr, tmp, todo, node.entry)
	{
		dr->node.release(dev, dr->data);
		kfree(dr);
	}
}

extern "C" int devres_release_all(struct device *dev)
{
	unsigned long flags;
	LIST_HEAD(todo);
	int cnt;

	if (WARN_ON(dev->devres_head.next == nullptr))
		return -ENODEV;
	if (list_empty(&dev->devres_head))
		return 0;
	spin_lock_irqsave(&dev->devres_lock, flags);
	cnt = remove_nodes(dev, dev->devres_head.next, &dev->devres_head, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	release_nodes(dev, &todo);
	return cnt;
}

// ---- groups ----

extern "C" void *devres_open_group(struct device *dev, void *id, gfp_t gfp)
{
	struct devres_group *grp;
	unsigned long flags;

	grp = (struct devres_group *)kmalloc(sizeof(*grp), gfp);
	if (unlikely(!grp))
		return nullptr;
	grp->node[0].release = &group_open_release;
	grp->node[1].release = &group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	set_node_dbginfo(&grp->node[0], "grp<", 0);
	set_node_dbginfo(&grp->node[1], "grp>", 0);
	grp->id = grp;
	if (id)
		grp->id = id;
	grp->color = 0;
	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &grp->node[0]);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return grp->id;
}

static struct devres_group *find_group(struct device *dev, void *id)
{
	struct devres_node *node;

	list_for_each_entry_reverse(node, &dev->devres_head, entry)
	{
		struct devres_group *grp;

		if (node->release != &group_open_release)
			continue;
		grp = node_to_group(node);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

extern "C" void devres_close_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	grp = find_group(dev, id);
	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		WARN_ON(1);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

extern "C" void devres_remove_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	grp = find_group(dev, id);
	if (grp) {
		list_del_init(&grp->node[0].entry);
		list_del_init(&grp->node[1].entry);
	} else {
		WARN_ON(1);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	kfree(grp);
}

extern "C" int devres_release_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	unsigned long flags;
	LIST_HEAD(todo);
	int cnt = 0;

	spin_lock_irqsave(&dev->devres_lock, flags);
	grp = find_group(dev, id);
	if (grp) {
		struct list_head *first = &grp->node[0].entry;
		struct list_head *end = &dev->devres_head;

		if (!list_empty(&grp->node[1].entry))
			end = grp->node[1].entry.next;
		cnt = remove_nodes(dev, first, end, &todo);
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		release_nodes(dev, &todo);
	} else {
		WARN_ON(1);
		spin_unlock_irqrestore(&dev->devres_lock, flags);
	}
	return cnt;
}

// ---- actions ----

struct action_devres {
	void *data;
	void (*action)(void *);
};

static int devm_action_match(struct device *dev, void *res, void *p)
{
	struct action_devres *devres = (struct action_devres *)res;
	struct action_devres *target = (struct action_devres *)p;

	(void)dev;
	return devres->action == target->action && devres->data == target->data;
}

static void devm_action_release(struct device *dev, void *res)
{
	struct action_devres *devres = (struct action_devres *)res;

	(void)dev;
	devres->action(devres->data);
}

extern "C" int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres *devres;

	devres = (struct action_devres *)devres_alloc_node(devm_action_release, sizeof(struct action_devres),
							   GFP_KERNEL, NUMA_NO_NODE);
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}

extern "C" void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = {.data = data, .action = action};

	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}

extern "C" void devm_release_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = {.data = data, .action = action};

	WARN_ON(devres_release(dev, devm_action_release, devm_action_match, &devres));
}

// ---- managed memory ----

// The memory is the node itself: nothing to do but free it.
static void devm_kmalloc_release(struct device *dev, void *res)
{
	(void)dev;
	(void)res;
}

static int devm_kmalloc_match(struct device *dev, void *res, void *data)
{
	(void)dev;
	return res == data;
}

extern "C" char __start_rodata[], __end_rodata[];

static bool is_kernel_rodata(const void *p)
{
	return (const char *)p >= __start_rodata && (const char *)p < __end_rodata;
}

extern "C" void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	struct devres *dr;

	if (unlikely(!size))
		return ZERO_SIZE_PTR;
	dr = alloc_dr(devm_kmalloc_release, size, gfp, dev_to_node(dev));
	if (unlikely(!dr))
		return nullptr;
	set_node_dbginfo(&dr->node, "devm_kzalloc_release", size);
	devres_add(dev, dr->data);
	return dr->data;
}

extern "C" void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp)
{
	void *p = devm_kmalloc(dev, len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

extern "C" char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	return (char *)devm_kmemdup(dev, s, strlen(s) + 1, gfp);
}

extern "C" const char *devm_kstrdup_const(struct device *dev, const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return devm_kstrdup(dev, s, gfp);
}

extern "C" char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap)
{
	unsigned int len;
	char *p;
	va_list aq;

	va_copy(aq, ap);
	len = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);
	p = (char *)devm_kmalloc(dev, len + 1, gfp);
	if (!p)
		return nullptr;
	vsnprintf(p, len + 1, fmt, ap);
	return p;
}

extern "C" char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = devm_kvasprintf(dev, gfp, fmt, ap);
	va_end(ap);
	return p;
}

extern "C" void devm_kfree(struct device *dev, const void *p)
{
	int rc;

	if (unlikely(is_kernel_rodata(p) || ZERO_OR_NULL_PTR(p)))
		return;
	rc = devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, (void *)p);
	WARN_ON(rc);
}

extern "C" void *devm_krealloc(struct device *dev, void *ptr, size_t new_size, gfp_t gfp)
{
	size_t total_new_size, total_old_size;
	struct devres *old_dr, *new_dr;
	unsigned long flags;

	if (unlikely(!new_size)) {
		devm_kfree(dev, ptr);
		return ZERO_SIZE_PTR;
	}
	if (unlikely(ZERO_OR_NULL_PTR(ptr)))
		return devm_kmalloc(dev, new_size, gfp);
	if (WARN_ON(is_kernel_rodata(ptr)))
		return nullptr;
	if (!check_dr_size(new_size, &total_new_size))
		return nullptr;
	total_old_size = ksize(res_to_dr(ptr));
	if (total_old_size == 0) {
		WARN(1, "Pointer doesn't point to dynamically allocated memory.");
		return nullptr;
	}
	if (total_old_size >= total_new_size)
		return ptr;

	// Allocated before the lock is taken; the old record is replaced in
	// place so the resource keeps its position in the release order.
	new_dr = alloc_dr(devm_kmalloc_release, total_new_size - sizeof(struct devres), gfp, dev_to_node(dev));
	if (!new_dr)
		return nullptr;
	set_node_dbginfo(&new_dr->node, "devm_krealloc_release", new_size);

	spin_lock_irqsave(&dev->devres_lock, flags);
	old_dr = find_dr(dev, devm_kmalloc_release, devm_kmalloc_match, ptr);
	if (!old_dr) {
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		kfree(new_dr);
		WARN(1, "Memory chunk not managed or managed by a different device.");
		return nullptr;
	}
	replace_dr(dev, &old_dr->node, &new_dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);

	memcpy(new_dr->data, old_dr->data, total_old_size - offsetof(struct devres, data));
	kfree(old_dr);
	return new_dr->data;
}

// ---- pages and per-CPU areas ----

struct pages_devres {
	unsigned long addr;
	unsigned int order;
};

static int devm_pages_match(struct device *dev, void *res, void *p)
{
	struct pages_devres *devres = (struct pages_devres *)res;
	struct pages_devres *target = (struct pages_devres *)p;

	(void)dev;
	return devres->addr == target->addr;
}

static void devm_pages_release(struct device *dev, void *res)
{
	struct pages_devres *devres = (struct pages_devres *)res;

	(void)dev;
	free_pages(devres->addr, devres->order);
}

extern "C" unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp_mask, unsigned int order)
{
	struct pages_devres *devres;
	unsigned long addr;

	addr = __get_free_pages(gfp_mask, order);
	if (unlikely(!addr))
		return 0;
	devres = (struct pages_devres *)devres_alloc_node(devm_pages_release, sizeof(struct pages_devres), GFP_KERNEL,
							  NUMA_NO_NODE);
	if (unlikely(!devres)) {
		free_pages(addr, order);
		return 0;
	}
	devres->addr = addr;
	devres->order = order;
	devres_add(dev, devres);
	return addr;
}

extern "C" void devm_free_pages(struct device *dev, unsigned long addr)
{
	struct pages_devres devres = {.addr = addr, .order = 0};

	WARN_ON(devres_release(dev, devm_pages_release, devm_pages_match, &devres));
}

static void devm_percpu_release(struct device *dev, void *pdata)
{
	(void)dev;
	free_percpu(*(void **)pdata);
}

static int devm_percpu_match(struct device *dev, void *data, void *p)
{
	(void)dev;
	return *(void **)data == p;
}

extern "C" void *__devm_alloc_percpu(struct device *dev, size_t size, size_t align)
{
	void *p;
	void *pcpu;

	pcpu = __alloc_percpu(size, align);
	if (!pcpu)
		return nullptr;
	p = devres_alloc_node(devm_percpu_release, sizeof(void *), GFP_KERNEL, NUMA_NO_NODE);
	if (!p) {
		free_percpu(pcpu);
		return nullptr;
	}
	*(void **)p = pcpu;
	devres_add(dev, p);
	return pcpu;
}

extern "C" void devm_free_percpu(struct device *dev, void *pdata)
{
	WARN_ON(devres_release(dev, devm_percpu_release, devm_percpu_match, pdata));
}
