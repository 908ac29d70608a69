// Attribute containers: class devices, with their attributes, attached to
// every device a container matches (one per device per container), and
// anonymous transport classes that only run triggers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/device.h>
#include <orvek/klist.h>
#include <orvek/list.h>

#define ATTRIBUTE_CONTAINER_NO_CLASSDEVS 0x01

struct attribute_container {
	struct list_head node; // in attribute_container_list; guarded by attribute_container_mutex
	struct klist containers;
	const struct class_ *class_;
	const struct attribute_group *grp;
	struct device_attribute **attrs;
	int (*match)(struct attribute_container *cont, struct device *dev);
	unsigned long flags;
};

struct transport_container;

struct transport_class {
	struct class_ class_;
	int (*setup)(struct transport_container *tc, struct device *dev, struct device *cdev);
	int (*configure)(struct transport_container *tc, struct device *dev, struct device *cdev);
	int (*remove)(struct transport_container *tc, struct device *dev, struct device *cdev);
};

struct anon_transport_class {
	struct transport_class tclass;
	struct attribute_container container;
};

__BEGIN_DECLS
int attribute_container_register(struct attribute_container *cont);
int attribute_container_unregister(struct attribute_container *cont);
void attribute_container_add_device(struct device *dev,
				    int (*fn)(struct attribute_container *, struct device *, struct device *));
void attribute_container_remove_device(struct device *dev,
				       void (*fn)(struct attribute_container *, struct device *, struct device *));
void attribute_container_device_trigger(struct device *dev,
					int (*fn)(struct attribute_container *, struct device *, struct device *));
int attribute_container_device_trigger_safe(struct device *dev,
					    int (*fn)(struct attribute_container *, struct device *, struct device *),
					    int (*undo)(struct attribute_container *, struct device *, struct device *));
void attribute_container_trigger(struct device *dev, int (*fn)(struct attribute_container *, struct device *));
int attribute_container_add_attrs(struct device *classdev);
void attribute_container_remove_attrs(struct device *classdev);
int attribute_container_add_class_device(struct device *classdev);
int attribute_container_add_class_device_adapter(struct attribute_container *cont, struct device *dev,
						 struct device *classdev);
void attribute_container_class_device_del(struct device *classdev);
struct device *attribute_container_find_class_device(struct attribute_container *cont, struct device *dev);
struct attribute_container *attribute_container_classdev_to_container(struct device *classdev);
int anon_transport_class_register(struct anon_transport_class *atc);
void anon_transport_class_unregister(struct anon_transport_class *atc);
__END_DECLS
