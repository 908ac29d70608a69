// Device-managed resources: records attached to a device whose release
// routines run, newest first, when its driver unbinds or its probe fails.
// The records, the device and the memory resource tree belong to the
// device model; this header declares the calls the common library's
// managed helpers make.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/printk.h>
#include <orvek/types.h>

#include <stdarg.h>

struct device;
struct resource;

typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

__BEGIN_DECLS
// An unattached record with size zeroed bytes of payload; returns the
// payload or NULL.
void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name);
void devres_free(void *res);
void devres_add(struct device *dev, void *res);
// The payload of the device's record with that release routine accepted
// by match (NULL accepts any), or NULL.
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
// An existing matching record (new_res is then freed), else new_res
// attached.
void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data);
// Removes and frees the matching record WITHOUT running its release
// routine; -ENOENT when none matches.
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devm_add_action(struct device *dev, void (*action)(void *), void *data);
void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
void *devres_open_group(struct device *dev, void *id, gfp_t gfp);
void devres_close_group(struct device *dev, void *id);
void devres_remove_group(struct device *dev, void *id);
int devres_release_group(struct device *dev, void *id);
void devm_remove_action(struct device *dev, void (*action)(void *), void *data);
void devm_release_action(struct device *dev, void (*action)(void *), void *data);
void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp);
void *devm_krealloc(struct device *dev, void *ptr, size_t size, gfp_t gfp);
void devm_kfree(struct device *dev, const void *p);
void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp);
const char *devm_kstrdup_const(struct device *dev, const char *s, gfp_t gfp);
__printf(3, 0) char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap);
unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp_mask, unsigned int order);
void devm_free_pages(struct device *dev, unsigned long addr);
void *__devm_alloc_percpu(struct device *dev, size_t size, size_t align);
void devm_free_percpu(struct device *dev, void *pdata);
__printf(3, 4) char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...);
char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp);

// Claims [start, start + n) under parent for the device's lifetime; NULL
// when the range is busy.
struct resource *__devm_request_region(struct device *dev, struct resource *parent, resource_size_t start,
				       resource_size_t n, const char *name);
void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
			   resource_size_t n);
// The root of the memory resource tree.
extern struct resource iomem_resource;

// The device's name (its initial name if set, else its object name) and
// NUMA node.
const char *dev_name(const struct device *dev);
int dev_to_node(struct device *dev);
// An error message (level 3) prefixed with the driver and device names.
__printf(2, 3) void _dev_err(const struct device *dev, const char *fmt, ...);
__END_DECLS

#define devres_alloc_node(release, size, gfp, nid) __devres_alloc_node(release, size, gfp, nid, #release)
#define dev_err(dev, fmt, ...) _dev_err(dev, fmt, ##__VA_ARGS__)
#define devm_request_mem_region(dev, start, n, name) \
	__devm_request_region(dev, &iomem_resource, (start), (n), (name))
#define devm_release_mem_region(dev, start, n) __devm_release_region(dev, &iomem_resource, (start), (n))

static inline void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	return devm_kmalloc(dev, size, gfp | __GFP_ZERO);
}
