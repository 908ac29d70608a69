// Managed claims of the resource trees: a region or resource claimed for
// a device and given back when its driver unbinds or its probe fails.
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/devres.h>
#include <orvek/errno.h>
#include <orvek/ioport.h>
#include <orvek/numa.h>

struct region_devres {
	struct resource *parent;
	resource_size_t start;
	resource_size_t n;
};

static void devm_region_release(struct device *dev, void *res)
{
	struct region_devres *this_ = (struct region_devres *)res;

	(void)dev;
	__release_region(this_->parent, this_->start, this_->n);
}

static int devm_region_match(struct device *dev, void *res, void *match_data)
{
	struct region_devres *this_ = (struct region_devres *)res, *match = (struct region_devres *)match_data;

	(void)dev;
	return this_->parent == match->parent && this_->start == match->start && this_->n == match->n;
}

extern "C" struct resource *__devm_request_region(struct device *dev, struct resource *parent,
						  resource_size_t start, resource_size_t n, const char *name)
{
	struct region_devres *dr;
	struct resource *res;

	dr = (struct region_devres *)devres_alloc_node(devm_region_release, sizeof(struct region_devres),
						       GFP_KERNEL, NUMA_NO_NODE);
	if (!dr)
		return nullptr;
	dr->parent = parent;
	dr->start = start;
	dr->n = n;
	res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, dr);
	else
		devres_free(dr);
	return res;
}

extern "C" void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
				      resource_size_t n)
{
	struct region_devres match_data = {parent, start, n};

	__release_region(parent, start, n);
	WARN_ON(devres_destroy(dev, devm_region_release, devm_region_match, &match_data));
}

static void devm_resource_release(struct device *dev, void *ptr)
{
	(void)dev;
	release_resource(*(struct resource **)ptr);
}

static int devm_resource_match(struct device *dev, void *res, void *data)
{
	(void)dev;
	return *(struct resource **)res == data;
}

extern "C" int devm_request_resource(struct device *dev, struct resource *root, struct resource *new_res)
{
	struct resource *conflict, **ptr;

	ptr = (struct resource **)devres_alloc_node(devm_resource_release, sizeof(*ptr), GFP_KERNEL,
						    NUMA_NO_NODE);
	if (!ptr)
		return -ENOMEM;
	*ptr = new_res;
	conflict = request_resource_conflict(root, new_res);
	if (conflict) {
		dev_err(dev, "resource collision: %pR conflicts with %s %pR\n", new_res, conflict->name, conflict);
		devres_free(ptr);
		return -EBUSY;
	}
	devres_add(dev, ptr);
	return 0;
}

extern "C" void devm_release_resource(struct device *dev, struct resource *new_res)
{
	WARN_ON(devres_release(dev, devm_resource_release, devm_resource_match, new_res));
}

