// Device-number maps. Each major number (modulo 255) has a list of
// probes sorted by range, narrowest first, ending with the map's base
// probe that covers every number.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kdev_t.h>
#include <orvek/kobj_map.h>
#include <orvek/mutex.h>
#include <orvek/slab.h>
#include <orvek/textsearch.h>

#define KOBJ_MAP_LISTS 255

struct probe {
	struct probe *next;
	dev_t dev;
	unsigned long range;
	struct module *owner;
	kobj_probe_t *get;
	int (*lock)(dev_t dev, void *data);
	void *data;
};

struct kobj_map {
	struct probe *probes[KOBJ_MAP_LISTS]; // guarded by *lock
	struct mutex *lock;
};

extern "C" int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			kobj_probe_t *probe, int (*lock)(dev_t dev, void *data), void *data)
{
	unsigned long n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;
	unsigned int index = MAJOR(dev);
	struct probe *block, *p;

	if (n > KOBJ_MAP_LISTS)
		n = KOBJ_MAP_LISTS;
	block = (struct probe *)kmalloc_array(n, sizeof(struct probe), GFP_KERNEL);
	if (!block)
		return -ENOMEM;
	p = block;
	for (unsigned long i = 0; i < n; i++, p++) {
		p->owner = module;
		p->get = probe;
		p->lock = lock;
		p->dev = dev;
		p->range = range;
		p->data = data;
	}
	mutex_guard g(domain->lock);
	p = block;
	for (unsigned long i = 0; i < n; i++, p++, index++) {
		struct probe **s = &domain->probes[index % KOBJ_MAP_LISTS];

		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p->next = *s;
		*s = p;
	}
	return 0;
}

extern "C" void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	unsigned long n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;
	unsigned int index = MAJOR(dev);
	struct probe *found = nullptr;

	if (n > KOBJ_MAP_LISTS)
		n = KOBJ_MAP_LISTS;
	{
		mutex_guard g(domain->lock);
		for (unsigned long i = 0; i < n; i++, index++) {
			struct probe **s;

			for (s = &domain->probes[index % KOBJ_MAP_LISTS]; *s; s = &(*s)->next) {
				struct probe *p = *s;

				if (p->dev == dev && p->range == range) {
					*s = p->next;
					// The block was allocated at once; its first
					// entry is the first one unlinked.
					if (!found)
						found = p;
					break;
				}
			}
		}
	}
	kfree(found);
}

extern "C" struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	struct kobject *kobj;
	struct probe *p;
	unsigned long best = ~0UL;

retry:
	mutex_lock(domain->lock);
	for (p = domain->probes[MAJOR(dev) % KOBJ_MAP_LISTS]; p; p = p->next) {
		struct kobject *(*probe)(dev_t, int *, void *);
		struct module *owner;
		void *data;

		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		owner = p->owner;
		data = p->data;
		probe = p->get;
		best = p->range - 1;
		*index = dev - p->dev;
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(domain->lock);
		kobj = probe(dev, index, data);
		// The object's own reference now pins it.
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

extern "C" struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	struct kobj_map *p = (struct kobj_map *)kmalloc(sizeof(struct kobj_map), GFP_KERNEL);
	struct probe *base = (struct probe *)kzalloc(sizeof(*base), GFP_KERNEL);

	if (!p || !base) {
		kfree(p);
		kfree(base);
		return nullptr;
	}
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	for (int i = 0; i < KOBJ_MAP_LISTS; i++)
		p->probes[i] = base;
	p->lock = lock;
	return p;
}
