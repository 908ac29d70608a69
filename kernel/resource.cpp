// The resource trees: request, insert with adoption, release, adjust,
// allocation in free space, and the claiming of busy regions.
//
// resource_lock guards the links of both trees: changes take it for
// writing, walks for reading. Functions whose names begin with two
// underscores expect the caller to hold it for writing. Allocation
// happens outside the lock.
#include <orvek/bug.h>
#include <orvek/cmdline.h>
#include <orvek/init.h>
#include <orvek/mm.h>
#include <orvek/errno.h>
#include <orvek/ioport.h>
#include <orvek/printk.h>
#include <orvek/rwlock.h>
#include <orvek/slab.h>
#include <orvek/string.h>

#include "resource_internal.h"

extern "C" {
struct resource ioport_resource = {0, 0xffff, "PCI IO", IORESOURCE_IO, 0, nullptr, nullptr, nullptr};
struct resource iomem_resource = {0, ~(resource_size_t)0, "PCI mem", IORESOURCE_MEM, 0, nullptr, nullptr, nullptr};
}

DEFINE_RWLOCK(resource_lock);

// Records made before the slab allocator runs are never freed.
static struct resource *alloc_resource(void)
{
	return (struct resource *)kzalloc(sizeof(struct resource), GFP_KERNEL);
}

static void free_resource(struct resource *res)
{
	if (res && slab_is_available())
		kfree(res);
}

// Depth-first successor; with skip_children the subtree is passed over.
struct resource *next_resource(struct resource *p, bool skip_children)
{
	if (!skip_children && p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

static struct resource *__request_resource(struct resource *root, struct resource *new_res)
{
	resource_size_t start = new_res->start;
	resource_size_t end = new_res->end;
	struct resource *tmp, **p;

	if (end < start)
		return root;
	if (start < root->start)
		return root;
	if (end > root->end)
		return root;
	p = &root->child;
	for (;;) {
		tmp = *p;
		if (!tmp || tmp->start > end) {
			new_res->sibling = tmp;
			*p = new_res;
			new_res->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

static int __release_resource(struct resource *old, bool release_child)
{
	struct resource *tmp, **p, *chd;

	// A resource in no tree has no parent to be found under.
	if (!old->parent)
		return -EINVAL;
	p = &old->parent->child;
	for (;;) {
		tmp = *p;
		if (!tmp)
			break;
		if (tmp == old) {
			if (release_child || !(tmp->child)) {
				*p = tmp->sibling;
			} else {
				for (chd = tmp->child;; chd = chd->sibling) {
					chd->parent = tmp->parent;
					if (!(chd->sibling))
						break;
				}
				*p = tmp->child;
				chd->sibling = tmp->sibling;
			}
			old->parent = nullptr;
			return 0;
		}
		p = &tmp->sibling;
	}
	return -EINVAL;
}

extern "C" struct resource *request_resource_conflict(struct resource *root, struct resource *new_res)
{
	write_lock(&resource_lock);
	struct resource *conflict = __request_resource(root, new_res);
	write_unlock(&resource_lock);
	return conflict;
}

extern "C" int request_resource(struct resource *root, struct resource *new_res)
{
	return request_resource_conflict(root, new_res) ? -EBUSY : 0;
}

extern "C" int release_resource(struct resource *old)
{
	write_lock(&resource_lock);
	int retval = __release_resource(old, true);
	write_unlock(&resource_lock);
	return retval;
}

static struct resource *__insert_resource(struct resource *parent, struct resource *new_res)
{
	struct resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, new_res);
		if (!first)
			return first;
		if (first == parent)
			return first;
		if (WARN_ON(first == new_res))
			return first;
		if ((first->start > new_res->start) || (first->end < new_res->end))
			break;
		if ((first->start == new_res->start) && (first->end == new_res->end))
			break;
	}

	for (next = first;; next = next->sibling) {
		// Partial overlap: nothing changes.
		if (next->start < new_res->start || next->end > new_res->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > new_res->end)
			break;
	}

	new_res->parent = parent;
	new_res->sibling = next->sibling;
	new_res->child = first;

	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_res;

	if (parent->child == first) {
		parent->child = new_res;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_res;
	}
	return nullptr;
}

extern "C" struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_res)
{
	write_lock(&resource_lock);
	struct resource *conflict = __insert_resource(parent, new_res);
	write_unlock(&resource_lock);
	return conflict;
}

extern "C" int insert_resource(struct resource *parent, struct resource *new_res)
{
	return insert_resource_conflict(parent, new_res) ? -EBUSY : 0;
}

extern "C" void insert_resource_expand_to_fit(struct resource *root, struct resource *new_res)
{
	if (new_res->parent)
		return;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *conflict = __insert_resource(root, new_res);
		if (!conflict)
			break;
		if (conflict == root)
			break;
		if (conflict->start < new_res->start)
			new_res->start = conflict->start;
		if (conflict->end > new_res->end)
			new_res->end = conflict->end;
		printk(KERN_INFO "resource: Expanded resource %s due to conflict with %s\n", new_res->name,
		       conflict->name);
	}
	write_unlock(&resource_lock);
}

static int __adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	struct resource *tmp, *parent = res->parent;
	resource_size_t end = start + size - 1;

	if (!parent)
		goto skip;
	if ((start < parent->start) || (end > parent->end))
		return -EBUSY;
	if (res->sibling && (res->sibling->start <= end))
		return -EBUSY;
	tmp = parent->child;
	if (tmp != res) {
		while (tmp->sibling != res)
			tmp = tmp->sibling;
		if (start <= tmp->end)
			return -EBUSY;
	}
skip:
	for (tmp = res->child; tmp; tmp = tmp->sibling)
		if ((tmp->start < start) || (tmp->end > end))
			return -EBUSY;
	res->start = start;
	res->end = end;
	return 0;
}

extern "C" int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	write_lock(&resource_lock);
	int result = __adjust_resource(res, start, size);
	write_unlock(&resource_lock);
	return result;
}

static resource_size_t simple_align_resource(void *data, const struct resource *avail, resource_size_t size,
					     resource_size_t align)
{
	(void)data;
	(void)size;
	(void)align;
	return avail->start;
}

static void resource_clip(struct resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

static bool resource_contains(const struct resource *r1, const struct resource *r2)
{
	if ((r1->flags & IORESOURCE_TYPE_BITS) != (r2->flags & IORESOURCE_TYPE_BITS))
		return false;
	if ((r1->flags & IORESOURCE_UNSET) || (r2->flags & IORESOURCE_UNSET))
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

// Free space in root for size bytes under the constraint; old (being
// re-placed, may be null) may overlap itself.
static int __find_resource(struct resource *root, struct resource *old, struct resource *new_res,
			   resource_size_t size, struct resource_constraint *constraint)
{
	struct resource *this_res = root->child;
	struct resource tmp = *new_res, avail, alloc;

	tmp.start = root->start;
	// Skip past an allocated resource that starts at 0.
	if (this_res && this_res->start == root->start) {
		tmp.start = (this_res == old) ? old->start : this_res->end + 1;
		this_res = this_res->sibling;
	}
	for (;;) {
		if (this_res)
			tmp.end = (this_res == old) ? this_res->end : this_res->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end < tmp.start)
			goto next;

		resource_clip(&tmp, constraint->min, constraint->max);
		arch_remove_reservations(&tmp);

		avail.start = (tmp.start + constraint->align - 1) & ~(constraint->align - 1);
		if (avail.start < tmp.start)
			goto next;
		avail.end = tmp.end;
		avail.flags = new_res->flags & ~IORESOURCE_UNSET;
		if (avail.start >= tmp.start) {
			alloc.flags = avail.flags;
			alloc.start = constraint->alignf(constraint->alignf_data, &avail, size, constraint->align);
			alloc.end = alloc.start + size - 1;
			if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
				new_res->start = alloc.start;
				new_res->end = alloc.end;
				return 0;
			}
		}
next:
		if (!this_res || this_res->end == root->end)
			break;
		if (this_res != old)
			tmp.start = this_res->end + 1;
		this_res = this_res->sibling;
	}
	return -EBUSY;
}

extern "C" int allocate_resource(struct resource *root, struct resource *new_res, resource_size_t size,
				 resource_size_t min, resource_size_t max, resource_size_t align,
				 resource_alignf alignf, void *alignf_data)
{
	struct resource_constraint constraint;

	if (!alignf)
		alignf = simple_align_resource;
	if (!align)
		align = 1;
	constraint.min = min;
	constraint.max = max;
	constraint.align = align;
	constraint.alignf = alignf;
	constraint.alignf_data = alignf_data;

	// Re-placing a resource already in a tree belongs to the device
	// model's reallocation; it is refused here.
	if (new_res->parent)
		return -EBUSY;

	write_lock(&resource_lock);
	int err = __find_resource(root, nullptr, new_res, size, &constraint);
	if (err >= 0 && __request_resource(root, new_res))
		err = -EBUSY;
	write_unlock(&resource_lock);
	return err;
}

static int __request_region_locked(struct resource *res, struct resource *parent, resource_size_t start,
				   resource_size_t n, const char *name, int flags)
{
	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	for (;;) {
		struct resource *conflict;

		res->flags = resource_type(parent) | (parent->flags & IORESOURCE_SYSRAM);
		res->flags |= IORESOURCE_BUSY | flags;
		res->desc = parent->desc;

		conflict = __request_resource(parent, res);
		if (!conflict)
			break;
		if (conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY)
			printk(KERN_WARNING "resource: Unaddressable device %s [mem %#llx-%#llx] conflicts with "
					    "[mem %#llx-%#llx]",
			       conflict->name, (unsigned long long)conflict->start,
			       (unsigned long long)conflict->end, (unsigned long long)res->start,
			       (unsigned long long)res->end);
		if (conflict != parent) {
			if (!(conflict->flags & IORESOURCE_BUSY)) {
				parent = conflict;
				continue;
			}
		}
		// Waiting for a muxed range needs the scheduler's wait queues;
		// until then a busy muxed range is refused like any other.
		return -EBUSY;
	}
	return 0;
}

extern "C" struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
					     const char *name, int flags)
{
	struct resource *res = alloc_resource();
	if (!res)
		return nullptr;
	write_lock(&resource_lock);
	int ret = __request_region_locked(res, parent, start, n, name, flags);
	write_unlock(&resource_lock);
	if (ret) {
		free_resource(res);
		return nullptr;
	}
	return res;
}

extern "C" void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	struct resource **p;
	resource_size_t end;

	p = &parent->child;
	end = start + n - 1;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *res = *p;
		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock(&resource_lock);
			free_resource(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_lock);
	printk(KERN_WARNING "resource: Trying to free nonexistent resource <%#018llx-%#018llx>\n",
	       (unsigned long long)start, (unsigned long long)end);
}

extern "C" int find_next_iomem_res(resource_size_t start, resource_size_t end, unsigned long flags,
				   unsigned long desc, struct resource *res)
{
	struct resource *p;

	if (!res)
		return -EINVAL;
	if (start >= end)
		return -EINVAL;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = next_resource(p, false)) {
		if (p->start > end) {
			p = nullptr;
			break;
		}
		if (p->end < start)
			continue;
		if ((p->flags & flags) != flags)
			continue;
		if ((desc != IORES_DESC_NONE) && (desc != p->desc))
			continue;
		break;
	}
	if (p) {
		memset(res, 0, sizeof(*res));
		res->start = start > p->start ? start : p->start;
		res->end = end < p->end ? end : p->end;
		res->flags = p->flags;
		res->desc = p->desc;
		res->parent = p->parent;
	}
	read_unlock(&resource_lock);
	return p ? 0 : -ENODEV;
}

extern "C" int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	struct resource *p;
	resource_size_t end = addr + size - 1;
	int err = 0;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = next_resource(p, false)) {
		if (p->start > end)
			continue;
		if (p->end < addr)
			continue;
		if ((p->start >> 12) <= (addr >> 12) && (p->end >> 12) >= (end >> 12))
			continue;
		// Driver claims may cover parts of hardware ranges.
		if (p->flags & IORESOURCE_BUSY)
			continue;
		printk(KERN_WARNING "resource: resource sanity check: requesting [mem %#018llx-%#018llx], which "
				    "spans more than %s [mem %#llx-%#llx]\n",
		       (unsigned long long)addr, (unsigned long long)end, p->name, (unsigned long long)p->start,
		       (unsigned long long)p->end);
		err = -1;
		break;
	}
	read_unlock(&resource_lock);
	return err;
}

// ---- classification and walks of memory ----

static bool resource_matches(const struct resource *p, unsigned long flags, unsigned long desc)
{
	return (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
}

extern "C" int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc)
{
	resource_size_t end = start + size - 1;
	int type = 0, other = 0;
	struct resource *p, *dp;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = p->sibling) {
		resource_size_t ostart, oend;
		bool covered = false;

		if (p->end < start || p->start > end)
			continue;
		ostart = start > p->start ? start : p->start;
		oend = end < p->end ? end : p->end;
		if (resource_matches(p, flags, desc)) {
			type++;
			continue;
		}
		// A non-matching top-level range still counts as matching
		// where its descendants that match cover the overlap.
		for (dp = p->child; dp && dp != p->sibling; dp = next_resource(dp, false)) {
			if (dp->end < start || dp->start > end)
				continue;
			if (!resource_matches(dp, flags, desc))
				continue;
			type++;
			if (dp->start > ostart)
				break;
			if (dp->end >= oend) {
				covered = true;
				break;
			}
			ostart = dp->end + 1;
		}
		if (!covered)
			other++;
	}
	read_unlock(&resource_lock);
	if (type == 0)
		return REGION_DISJOINT;
	if (other == 0)
		return REGION_INTERSECTS;
	return REGION_MIXED;
}

extern "C" int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
				     int (*func)(unsigned long, unsigned long, void *))
{
	resource_size_t start = (resource_size_t)start_pfn << PAGE_SHIFT;
	resource_size_t end = ((resource_size_t)(start_pfn + nr_pages) << PAGE_SHIFT) - 1;
	unsigned long flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	struct resource res;
	int ret = -EINVAL;

	while (start < end && !find_next_iomem_res(start, end, flags, IORES_DESC_NONE, &res)) {
		unsigned long pfn = (res.start + PAGE_SIZE - 1) >> PAGE_SHIFT;
		unsigned long end_pfn = (res.end + 1) >> PAGE_SHIFT;

		if (end_pfn > pfn)
			ret = (*func)(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = res.end + 1;
	}
	return ret;
}

// "reserve=start,count[,start,count...]": up to four ranges kept from
// drivers' hands; a pair that conflicts does not use up a slot.
static int reserve_setup(char *str)
{
	static int reserved;
	static struct resource reserve[4];

	for (;;) {
		unsigned int io_start, io_num;
		int x = reserved;
		struct resource *parent;

		if (get_option(&str, (int *)&io_start) != 2)
			break;
		if (get_option(&str, (int *)&io_num) == 0)
			break;
		if (x < 4) {
			struct resource *res = reserve + x;

			if (io_start < 0x10000) {
				res->flags = IORESOURCE_IO;
				parent = &ioport_resource;
			} else {
				res->flags = IORESOURCE_MEM;
				parent = &iomem_resource;
			}
			res->name = "reserved";
			res->start = io_start;
			res->end = (u32)(io_start + io_num - 1);
			res->flags |= IORESOURCE_BUSY;
			res->desc = IORES_DESC_NONE;
			res->child = nullptr;
			if (request_resource(parent, res) == 0)
				reserved = x + 1;
		}
	}
	return 1;
}
__setup("reserve=", reserve_setup);
