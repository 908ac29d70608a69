// The platform bus: devices no discoverable bus enumerates, their
// resources and interrupts, and platform drivers.
//
// Context: process context; addition and removal follow the device
// core's rules. __platform_driver_probe swaps the probe routine under
// the bus's driver-list lock.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/idr.h>
#include <orvek/ioport.h>
#include <orvek/irq.h>
#include <orvek/platform_device.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>

#include "base.h"

static DEFINE_IDA(platform_devid_ida);

struct device platform_bus = {
	.init_name = "platform",
};

// ---- resources and interrupts ----

extern "C" struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return nullptr;
}

extern "C" struct resource *platform_get_mem_or_io(struct platform_device *dev, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if ((resource_type(r) & (IORESOURCE_MEM | IORESOURCE_IO)) && num-- == 0)
			return r;
	}
	return nullptr;
}

extern "C" struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type,
							 const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if (unlikely(!r->name))
			continue;
		if (type == resource_type(r) && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

extern "C" int platform_get_irq_optional(struct platform_device *dev, unsigned int num)
{
	struct resource *r;
	int ret = -ENXIO;

	r = platform_get_resource(dev, IORESOURCE_IRQ, num);
	// No device has an ACPI companion: no firmware-disabled resource and
	// no GPIO interrupt to fall back to.
	if (r && r->flags & IORESOURCE_BITS) {
		struct irq_data *irqd = irq_get_irq_data(r->start);

		if (!irqd)
			goto out;
		irqd->common->state_use_accessors &= ~IRQD_TRIGGER_MASK;
		irqd->common->state_use_accessors |= r->flags & IRQD_TRIGGER_MASK;
		irqd->common->state_use_accessors |= IRQD_DEFAULT_TRIGGER_SET;
	}
	if (r)
		ret = r->start;
out:
	if (WARN(!ret, "0 is an invalid IRQ number\n"))
		return -EINVAL;
	return ret;
}

extern "C" int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	int ret = platform_get_irq_optional(dev, num);

	if (ret < 0)
		return dev_err_probe(&dev->dev, ret, "IRQ index %u not found\n", num);
	return ret;
}

extern "C" int platform_irq_count(struct platform_device *dev)
{
	int ret, nr = 0;

	while ((ret = platform_get_irq_optional(dev, nr)) >= 0)
		nr++;
	if (ret == -EPROBE_DEFER)
		return ret;
	return nr;
}

static int __platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	struct resource *r = platform_get_resource_byname(dev, IORESOURCE_IRQ, name);

	if (r) {
		if (WARN(!r->start, "0 is an invalid IRQ number\n"))
			return -EINVAL;
		return r->start;
	}
	return -ENXIO;
}

extern "C" int platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	int ret = __platform_get_irq_byname(dev, name);

	if (ret < 0)
		return dev_err_probe(&dev->dev, ret, "IRQ %s not found\n", name);
	return ret;
}

extern "C" int platform_get_irq_byname_optional(struct platform_device *dev, const char *name)
{
	return __platform_get_irq_byname(dev, name);
}

// ---- device objects ----

struct platform_object {
	struct platform_device pdev;
	char name[];
};

static void setup_pdev_dma_masks(struct platform_device *pdev)
{
	pdev->dev.dma_parms = &pdev->dma_parms;
	if (!pdev->dev.coherent_dma_mask)
		pdev->dev.coherent_dma_mask = 0xffffffffULL;
	if (!pdev->dev.dma_mask) {
		pdev->platform_dma_mask = 0xffffffffULL;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
	}
}

extern "C" void platform_device_put(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev))
		put_device(&pdev->dev);
}

static void platform_device_release(struct device *dev)
{
	struct platform_object *pa = container_of(dev, struct platform_object, pdev.dev);

	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.mfd_cell);
	kfree(pa->pdev.resource);
	kfree(pa->pdev.driver_override);
	kfree(pa);
}

extern "C" struct platform_device *platform_device_alloc(const char *name, int id)
{
	struct platform_object *pa;

	pa = (struct platform_object *)kzalloc(sizeof(*pa) + strlen(name) + 1, GFP_KERNEL);
	if (pa) {
		strcpy(pa->name, name);
		pa->pdev.name = pa->name;
		pa->pdev.id = id;
		device_initialize(&pa->pdev.dev);
		pa->pdev.dev.release = platform_device_release;
		setup_pdev_dma_masks(&pa->pdev);
	}
	return pa ? &pa->pdev : nullptr;
}

extern "C" int platform_device_add_resources(struct platform_device *pdev, const struct resource *res,
					     unsigned int num)
{
	struct resource *r = nullptr;

	if (res) {
		r = (struct resource *)kmemdup(res, sizeof(struct resource) * num, GFP_KERNEL);
		if (!r)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

extern "C" int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *d = nullptr;

	if (data) {
		d = kmemdup(data, size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

extern "C" int platform_device_add(struct platform_device *pdev)
{
	struct device *dev;
	u32 i;
	int ret;

	if (!pdev)
		return -EINVAL;
	dev = &pdev->dev;
	if (!dev->parent)
		dev->parent = &platform_bus;
	dev->bus = &platform_bus_type;

	switch (pdev->id) {
	default:
		dev_set_name(dev, "%s.%d", pdev->name, pdev->id);
		break;
	case PLATFORM_DEVID_NONE:
		dev_set_name(dev, "%s", pdev->name);
		break;
	case PLATFORM_DEVID_AUTO:
		ret = ida_alloc(&platform_devid_ida, GFP_KERNEL);
		if (ret < 0)
			return ret;
		pdev->id = ret;
		pdev->id_auto = true;
		dev_set_name(dev, "%s.%d.auto", pdev->name, pdev->id);
		break;
	}

	for (i = 0; i < pdev->num_resources; i++) {
		struct resource *p, *r = &pdev->resource[i];

		if (r->name == nullptr)
			r->name = dev_name(dev);
		p = r->parent;
		if (!p) {
			if (resource_type(r) == IORESOURCE_MEM)
				p = &iomem_resource;
			else if (resource_type(r) == IORESOURCE_IO)
				p = &ioport_resource;
		}
		if (p) {
			ret = insert_resource(p, r);
			if (ret) {
				dev_err(dev, "failed to claim resource %d: %pR\n", i, r);
				goto failed;
			}
		}
	}

	pr_debug("Registering platform device '%s'. Parent at %s\n", dev_name(dev), dev_name(dev->parent));
	ret = device_add(dev);
	if (ret)
		goto failed;
	return 0;

failed:
	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, pdev->id);
		pdev->id = PLATFORM_DEVID_AUTO;
	}
	while (i--) {
		struct resource *r = &pdev->resource[i];

		if (r->parent)
			release_resource(r);
	}
	return ret;
}

extern "C" void platform_device_del(struct platform_device *pdev)
{
	if (IS_ERR_OR_NULL(pdev))
		return;
	device_del(&pdev->dev);
	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, pdev->id);
		pdev->id = PLATFORM_DEVID_AUTO;
	}
	for (u32 i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];

		if (r->parent)
			release_resource(r);
	}
}

extern "C" int platform_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	setup_pdev_dma_masks(pdev);
	return platform_device_add(pdev);
}

extern "C" void platform_device_unregister(struct platform_device *pdev)
{
	if (IS_ERR_OR_NULL(pdev))
		return;
	platform_device_del(pdev);
	platform_device_put(pdev);
}

extern "C" int platform_add_devices(struct platform_device **devs, int num)
{
	int i, ret = 0;

	for (i = 0; i < num; i++) {
		ret = platform_device_register(devs[i]);
		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			break;
		}
	}
	return ret;
}

extern "C" struct platform_device *platform_device_register_full(const struct platform_device_info *pdevinfo)
{
	struct platform_device *pdev;
	int ret;

	pdev = platform_device_alloc(pdevinfo->name, pdevinfo->id);
	if (!pdev)
		return (struct platform_device *)ERR_PTR(-ENOMEM);
	pdev->dev.parent = pdevinfo->parent;
	pdev->dev.fwnode = pdevinfo->fwnode;
	pdev->dev.of_node = nullptr;
	pdev->dev.of_node_reused = pdevinfo->of_node_reused;
	if (pdevinfo->dma_mask) {
		pdev->platform_dma_mask = pdevinfo->dma_mask;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
		pdev->dev.coherent_dma_mask = pdevinfo->dma_mask;
	}
	ret = platform_device_add_resources(pdev, pdevinfo->res, pdevinfo->num_res);
	if (ret)
		goto err;
	ret = platform_device_add_data(pdev, pdevinfo->data, pdevinfo->size_data);
	if (ret)
		goto err;
	// Software nodes from property entries are not built: a caller
	// that passes properties is refused rather than silently ignored.
	if (pdevinfo->properties) {
		ret = -EOPNOTSUPP;
		goto err;
	}
	ret = platform_device_add(pdev);
	if (ret)
		goto err;
	return pdev;
err:
	pdev->dev.fwnode = nullptr;
	platform_device_put(pdev);
	return (struct platform_device *)ERR_PTR(ret);
}

// ---- the bus ----

static int platform_match(struct device *dev, struct device_driver *drv)
{
	struct platform_device *pdev = to_platform_device(dev);
	struct platform_driver *pdrv = to_platform_driver(drv);

	if (pdev->driver_override)
		return !strcmp(pdev->driver_override, drv->name);
	// No ACPI tables to match against.
	if (pdrv->id_table) {
		for (const struct platform_device_id *id = pdrv->id_table; id->name[0]; id++) {
			if (strcmp(pdev->name, id->name) == 0) {
				pdev->id_entry = id;
				return 1;
			}
		}
		return 0;
	}
	return strcmp(pdev->name, drv->name) == 0;
}

static int platform_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	const struct platform_device *pdev = container_of((struct device *)dev, struct platform_device, dev);

	add_uevent_var(env, "MODALIAS=%s%s", "platform:", pdev->name);
	return 0;
}

static int platform_probe_fail(struct platform_device *pdev)
{
	(void)pdev;
	return -ENXIO;
}

static int platform_probe(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	int ret = 0;

	if (unlikely(drv->probe == platform_probe_fail))
		return -ENXIO;
	// No PM domains exist: nothing to attach or detach.
	if (drv->probe)
		ret = drv->probe(dev);
	if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
		dev_warn(_dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

static void platform_remove(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);

	if (drv->remove_new) {
		drv->remove_new(dev);
	} else if (drv->remove) {
		int ret = drv->remove(dev);

		if (ret)
			dev_warn(_dev, "remove callback returned a non-zero value. This will be ignored.\n");
	}
}

static void platform_shutdown(struct device *_dev)
{
	struct platform_device *dev = to_platform_device(_dev);
	struct platform_driver *drv;

	if (!_dev->driver)
		return;
	drv = to_platform_driver(_dev->driver);
	if (drv->shutdown)
		drv->shutdown(dev);
}

static ssize_t modalias_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	return sysfs_emit(buf, "platform:%s\n", to_platform_device(dev)->name);
}
static DEVICE_ATTR_RO(modalias);

static ssize_t numa_node_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	return sysfs_emit(buf, "%d\n", dev_to_node(dev));
}
static DEVICE_ATTR_RO(numa_node);

static ssize_t driver_override_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct platform_device *pdev = to_platform_device(dev);
	ssize_t len;

	(void)attr;
	device_lock(dev);
	len = sysfs_emit(buf, "%s\n", pdev->driver_override);
	device_unlock(dev);
	return len;
}

static ssize_t driver_override_store(struct device *dev, struct device_attribute *attr, const char *buf,
				     size_t count)
{
	struct platform_device *pdev = to_platform_device(dev);
	int ret;

	(void)attr;
	ret = driver_set_override(dev, &pdev->driver_override, buf, count);
	if (ret)
		return ret;
	return count;
}
static DEVICE_ATTR_RW(driver_override);

static struct attribute *platform_dev_attrs[] = {
	&dev_attr_modalias.attr,
	&dev_attr_numa_node.attr,
	&dev_attr_driver_override.attr,
	nullptr,
};

static umode_t platform_dev_attrs_visible(struct kobject *kobj, struct attribute *a, int n)
{
	struct device *dev = container_of(kobj, typeof(*dev), kobj);

	(void)n;
	if (a == &dev_attr_numa_node.attr && dev_to_node(dev) == NUMA_NO_NODE)
		return 0;
	return a->mode;
}

static const struct attribute_group platform_dev_group = {
	.is_visible = platform_dev_attrs_visible,
	.attrs = platform_dev_attrs,
};
static const struct attribute_group *platform_dev_groups[] = {&platform_dev_group, nullptr};

constinit const struct bus_type platform_bus_type = {
	.name = "platform",
	.dev_groups = platform_dev_groups,
	.match = platform_match,
	.uevent = platform_uevent,
	.probe = platform_probe,
	.remove = platform_remove,
	.shutdown = platform_shutdown,
};

static int __platform_match(struct device *dev, const void *drv)
{
	return platform_match(dev, (struct device_driver *)drv);
}

extern "C" struct device *platform_find_device_by_driver(struct device *start, const struct device_driver *drv)
{
	return bus_find_device(&platform_bus_type, start, drv, __platform_match);
}

// ---- drivers ----

extern "C" int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	return driver_register(&drv->driver);
}

extern "C" void platform_driver_unregister(struct platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

extern "C" int __platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *),
				       struct module *module)
{
	int retval;

	if (drv->driver.probe_type == PROBE_PREFER_ASYNCHRONOUS) {
		pr_err("%s: drivers registered with %s can not be probed asynchronously\n", drv->driver.name,
		       "__platform_driver_probe");
		return -EINVAL;
	}
	drv->driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	drv->prevent_deferred_probe = true;
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	retval = __platform_driver_register(drv, module);
	if (retval)
		return retval;
	// From now on no device may bind: the registration has probed the
	// devices present.
	spin_lock(&drv->driver.p->klist_devices.k_lock);
	drv->probe = platform_probe_fail;
	if (list_empty(&drv->driver.p->klist_devices.k_list))
		retval = -ENODEV;
	spin_unlock(&drv->driver.p->klist_devices.k_lock);
	if (retval)
		platform_driver_unregister(drv);
	return retval;
}

extern "C" int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count,
					   struct module *owner)
{
	unsigned int i;
	int err;

	for (i = 0; i < count; i++) {
		pr_debug("registering platform driver %ps\n", drivers[i]);
		err = __platform_driver_register(drivers[i], owner);
		if (err < 0) {
			pr_err("failed to register platform driver %ps: %d\n", drivers[i], err);
			goto error;
		}
	}
	return 0;
error:
	while (i--) {
		pr_debug("unregistering platform driver %ps\n", drivers[i]);
		platform_driver_unregister(drivers[i]);
	}
	return err;
}

extern "C" void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count)
{
	while (count--) {
		pr_debug("unregistering platform driver %ps\n", drivers[count]);
		platform_driver_unregister(drivers[count]);
	}
}

extern "C" int platform_bus_init(void)
{
	int error;

	error = device_register(&platform_bus);
	if (error) {
		put_device(&platform_bus);
		return error;
	}
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}
