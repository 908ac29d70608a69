// Attribute containers: a framework attaches class devices, with their
// attributes, to every device one of its containers matches.
//
// Locking: attribute_container_mutex serialises every container
// operation, the calls of the given functions included; class-device
// lists are klists walked with iterators.
#include <orvek/attribute_container.h>
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/slab.h>

#include "base.h"

struct internal_container {
	struct klist_node node;
	struct attribute_container *cont;
	struct device classdev;
};

static void internal_container_klist_get(struct klist_node *n)
{
	struct internal_container *ic = container_of(n, struct internal_container, node);

	get_device(&ic->classdev);
}

static void internal_container_klist_put(struct klist_node *n)
{
	struct internal_container *ic = container_of(n, struct internal_container, node);

	put_device(&ic->classdev);
}

extern "C" struct attribute_container *attribute_container_classdev_to_container(struct device *classdev)
{
	struct internal_container *ic = container_of(classdev, struct internal_container, classdev);

	return ic->cont;
}

static LIST_HEAD(attribute_container_list);
static DEFINE_MUTEX(attribute_container_mutex);

extern "C" int attribute_container_register(struct attribute_container *cont)
{
	INIT_LIST_HEAD(&cont->node);
	klist_init(&cont->containers, internal_container_klist_get, internal_container_klist_put);
	mutex_guard g(&attribute_container_mutex);
	list_add_tail(&cont->node, &attribute_container_list);
	return 0;
}

extern "C" int attribute_container_unregister(struct attribute_container *cont)
{
	int retval = -EBUSY;

	mutex_guard g(&attribute_container_mutex);
	spin_lock(&cont->containers.k_lock);
	if (list_empty(&cont->containers.k_list)) {
		retval = 0;
		list_del(&cont->node);
	}
	spin_unlock(&cont->containers.k_lock);
	return retval;
}

static void attribute_container_release(struct device *classdev)
{
	struct internal_container *ic = container_of(classdev, struct internal_container, classdev);
	struct device *dev = classdev->parent;

	kfree(ic);
	put_device(dev);
}

static bool no_classdevs(const struct attribute_container *cont)
{
	return cont->flags & ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
}

extern "C" void attribute_container_add_device(struct device *dev,
					       int (*fn)(struct attribute_container *, struct device *,
							 struct device *))
{
	struct attribute_container *cont;

	mutex_guard g(&attribute_container_mutex);
	list_for_each_entry(cont, &attribute_container_list, node)
	{
		struct internal_container *ic;

		if (no_classdevs(cont))
			continue;
		if (!cont->match(cont, dev))
			continue;
		ic = (struct internal_container *)kzalloc(sizeof(*ic), GFP_KERNEL);
		if (!ic) {
			dev_err(dev, "failed to allocate class container\n");
			continue;
		}
		ic->cont = cont;
		device_initialize(&ic->classdev);
		ic->classdev.parent = get_device(dev);
		ic->classdev.class_ = cont->class_;
		// Class devices of containers are freed by their container.
		const_cast<struct class_ *>(cont->class_)->dev_release = attribute_container_release;
		dev_set_name(&ic->classdev, "%s", dev_name(dev));
		if (fn)
			fn(cont, dev, &ic->classdev);
		else
			attribute_container_add_class_device(&ic->classdev);
		klist_add_tail(&ic->node, &cont->containers);
	}
}

#define klist_for_each_entry(pos, head, member, iter)                                                   \
	for (klist_iter_init(head, iter);                                                                \
	     (pos = ({                                                                                   \
		      struct klist_node *n = klist_next(iter);                                           \
		      n ? container_of(n, typeof(*pos), member) : ({ klist_iter_exit(iter); nullptr; }); \
	      })) != nullptr;)

extern "C" void attribute_container_remove_device(struct device *dev,
						  void (*fn)(struct attribute_container *, struct device *,
							     struct device *))
{
	struct attribute_container *cont;

	mutex_guard g(&attribute_container_mutex);
	list_for_each_entry(cont, &attribute_container_list, node)
	{
		struct internal_container *ic;
		struct klist_iter iter;

		if (no_classdevs(cont))
			continue;
		if (!cont->match(cont, dev))
			continue;
		klist_for_each_entry(ic, &cont->containers, node, &iter)
		{
			if (dev != ic->classdev.parent)
				continue;
			klist_del(&ic->node);
			if (fn) {
				fn(cont, dev, &ic->classdev);
			} else {
				attribute_container_remove_attrs(&ic->classdev);
				device_unregister(&ic->classdev);
			}
		}
	}
}

// Runs fn over the class devices of dev in one container; on a failure,
// undo runs over those before it. Returns the first error.
static int do_attribute_container_device_trigger_safe(
	struct device *dev, struct attribute_container *cont,
	int (*fn)(struct attribute_container *, struct device *, struct device *),
	int (*undo)(struct attribute_container *, struct device *, struct device *))
{
	struct internal_container *ic, *failed;
	struct klist_iter iter;
	int ret;

	if (no_classdevs(cont))
		return fn(cont, dev, nullptr);
	klist_for_each_entry(ic, &cont->containers, node, &iter)
	{
		if (dev == ic->classdev.parent) {
			ret = fn(cont, dev, &ic->classdev);
			if (ret) {
				failed = ic;
				klist_iter_exit(&iter);
				goto fail;
			}
		}
	}
	return 0;

fail:
	if (!undo)
		return ret;
	klist_for_each_entry(ic, &cont->containers, node, &iter)
	{
		if (ic == failed) {
			klist_iter_exit(&iter);
			break;
		}
		if (dev == ic->classdev.parent)
			undo(cont, dev, &ic->classdev);
	}
	return ret;
}

extern "C" int attribute_container_device_trigger_safe(
	struct device *dev, int (*fn)(struct attribute_container *, struct device *, struct device *),
	int (*undo)(struct attribute_container *, struct device *, struct device *))
{
	struct attribute_container *cont, *failed = nullptr;
	int ret = 0;

	mutex_guard g(&attribute_container_mutex);
	list_for_each_entry(cont, &attribute_container_list, node)
	{
		if (!cont->match(cont, dev))
			continue;
		ret = do_attribute_container_device_trigger_safe(dev, cont, fn, undo);
		if (ret) {
			failed = cont;
			break;
		}
	}
	if (ret && !WARN_ON(!undo)) {
		list_for_each_entry(cont, &attribute_container_list, node)
		{
			if (failed == cont)
				break;
			if (!cont->match(cont, dev))
				continue;
			do_attribute_container_device_trigger_safe(dev, cont, undo, nullptr);
		}
	}
	return ret;
}

extern "C" void attribute_container_device_trigger(struct device *dev,
						   int (*fn)(struct attribute_container *, struct device *,
							     struct device *))
{
	struct attribute_container *cont;

	mutex_guard g(&attribute_container_mutex);
	list_for_each_entry(cont, &attribute_container_list, node)
	{
		struct internal_container *ic;
		struct klist_iter iter;

		if (!cont->match(cont, dev))
			continue;
		if (no_classdevs(cont)) {
			fn(cont, dev, nullptr);
			continue;
		}
		klist_for_each_entry(ic, &cont->containers, node, &iter)
		{
			if (dev == ic->classdev.parent)
				fn(cont, dev, &ic->classdev);
		}
	}
}

extern "C" void attribute_container_trigger(struct device *dev, int (*fn)(struct attribute_container *,
									  struct device *))
{
	struct attribute_container *cont;

	mutex_guard g(&attribute_container_mutex);
	list_for_each_entry(cont, &attribute_container_list, node)
	{
		if (cont->match(cont, dev))
			fn(cont, dev);
	}
}

extern "C" int attribute_container_add_attrs(struct device *classdev)
{
	struct attribute_container *cont = attribute_container_classdev_to_container(classdev);
	struct device_attribute **attrs = cont->attrs;
	int error;

	if (!cont->grp && !attrs)
		return 0;
	if (cont->grp)
		return sysfs_create_group(&classdev->kobj, cont->grp);
	for (int i = 0; attrs[i]; i++) {
		error = device_create_file(classdev, attrs[i]);
		if (error)
			return error;
	}
	return 0;
}

extern "C" int attribute_container_add_class_device(struct device *classdev)
{
	int error = device_add(classdev);

	if (error)
		return error;
	return attribute_container_add_attrs(classdev);
}

extern "C" int attribute_container_add_class_device_adapter(struct attribute_container *cont, struct device *dev,
							    struct device *classdev)
{
	(void)cont;
	(void)dev;
	return attribute_container_add_class_device(classdev);
}

extern "C" void attribute_container_remove_attrs(struct device *classdev)
{
	struct attribute_container *cont = attribute_container_classdev_to_container(classdev);
	struct device_attribute **attrs = cont->attrs;

	if (!attrs && !cont->grp)
		return;
	if (cont->grp) {
		sysfs_remove_group(&classdev->kobj, cont->grp);
		return;
	}
	for (int i = 0; attrs[i]; i++)
		device_remove_file(classdev, attrs[i]);
}

extern "C" void attribute_container_class_device_del(struct device *classdev)
{
	attribute_container_remove_attrs(classdev);
	device_del(classdev);
}

// No reference is taken on the class device returned.
extern "C" struct device *attribute_container_find_class_device(struct attribute_container *cont,
								struct device *dev)
{
	struct device *cdev = nullptr;
	struct internal_container *ic;
	struct klist_iter iter;

	klist_for_each_entry(ic, &cont->containers, node, &iter)
	{
		if (ic->classdev.parent == dev) {
			cdev = &ic->classdev;
			klist_iter_exit(&iter);
			break;
		}
	}
	return cdev;
}

// ---- anonymous transport classes ----

static int anon_transport_dummy_function(struct transport_container *tc, struct device *dev,
					 struct device *cdev)
{
	(void)tc;
	(void)dev;
	(void)cdev;
	return 0;
}

extern "C" int anon_transport_class_register(struct anon_transport_class *atc)
{
	int error;

	atc->container.class_ = &atc->tclass.class_;
	atc->container.flags |= ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
	error = attribute_container_register(&atc->container);
	if (error)
		return error;
	atc->tclass.setup = anon_transport_dummy_function;
	atc->tclass.remove = anon_transport_dummy_function;
	return 0;
}

extern "C" void anon_transport_class_unregister(struct anon_transport_class *atc)
{
	if (unlikely(attribute_container_unregister(&atc->container)))
		BUG();
}
