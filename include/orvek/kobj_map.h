// Device-number maps: ranges of device numbers registered with a probe
// that returns the object serving a number; the narrowest range wins.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct kobject;
struct kobj_map;
struct module;
struct mutex;

typedef struct kobject *kobj_probe_t(dev_t dev, int *part, void *data);

__BEGIN_DECLS
// The map's lists are guarded by lock, which belongs to the map's user.
struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock);
int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module, kobj_probe_t *probe,
	     int (*lock)(dev_t dev, void *data), void *data);
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);
__END_DECLS
