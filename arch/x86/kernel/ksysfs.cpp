// The boot parameter page and the loader's setup_data chain as user space
// reads them under /sys/kernel/boot_params: "version" and "data", and per
// node "setup_data/N/type" and "setup_data/N/data".
//
// Nodes are found by walking the chain from its start on every read;
// nothing is cached but the sizes given to the directories. Every mapping
// failure reaches the reader as -ENOMEM.
#include <arch/bootparam.h>
#include <arch/setup.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/io.h>
#include <orvek/kobject.h>
#include <orvek/kstrtox.h>
#include <orvek/sysfs.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

#include "ksysfs.h"

struct setup_indirect {
	u32 type;
	u32 reserved;
	u64 len;
	u64 addr;
};

static struct setup_data *map_node(u64 paddr, size_t len)
{
	return (struct setup_data *)memremap(paddr, len, MEMREMAP_WB);
}

extern "C" ssize_t boot_params_version_show(char *buf)
{
	return sprintf(buf, "0x%04x\n", boot_params.hdr.version);
}

extern "C" ssize_t boot_params_data_read(char *buf, loff_t off, size_t count)
{
	memcpy(buf, (char *)&boot_params + off, count);
	return count;
}

extern "C" int setup_data_total_num(u64 pa_data, int *nr)
{
	*nr = 0;
	while (pa_data) {
		struct setup_data *data = map_node(pa_data, sizeof(*data));
		if (!data)
			return -ENOMEM;
		pa_data = data->next;
		memunmap(data);
		(*nr)++;
	}
	return 0;
}

static int get_setup_data_paddr(int nr, u64 *paddr)
{
	u64 pa_data = boot_params.hdr.setup_data;
	for (int i = 0; pa_data; i++) {
		if (nr == i) {
			*paddr = pa_data;
			return 0;
		}
		struct setup_data *data = map_node(pa_data, sizeof(*data));
		if (!data)
			return -ENOMEM;
		pa_data = data->next;
		memunmap(data);
	}
	return -EINVAL;
}

// The payload's size: an indirect node shows the memory it points at.
extern "C" int setup_data_size(int nr, size_t *size)
{
	u64 pa_data = boot_params.hdr.setup_data;
	for (int i = 0; pa_data; i++) {
		struct setup_data *data = map_node(pa_data, sizeof(*data));
		if (!data)
			return -ENOMEM;
		u32 len = data->len;
		if (nr == i) {
			if (data->type == SETUP_INDIRECT) {
				memunmap(data);
				data = map_node(pa_data, sizeof(*data) + len);
				if (!data)
					return -ENOMEM;
				auto *ind = (struct setup_indirect *)data->data;
				*size = ind->type != SETUP_INDIRECT ? ind->len : len;
			} else {
				*size = len;
			}
			memunmap(data);
			return 0;
		}
		pa_data = data->next;
		memunmap(data);
	}
	return -EINVAL;
}

extern "C" ssize_t setup_data_type_show(int nr, char *buf)
{
	u64 paddr;
	int ret = get_setup_data_paddr(nr, &paddr);
	if (ret)
		return ret;
	struct setup_data *data = map_node(paddr, sizeof(*data));
	if (!data)
		return -ENOMEM;
	if (data->type == SETUP_INDIRECT) {
		u32 len = data->len;
		memunmap(data);
		data = map_node(paddr, sizeof(*data) + len);
		if (!data)
			return -ENOMEM;
		ret = sprintf(buf, "0x%x\n", ((struct setup_indirect *)data->data)->type);
	} else {
		ret = sprintf(buf, "0x%x\n", data->type);
	}
	memunmap(data);
	return ret;
}

extern "C" ssize_t setup_data_data_read(int nr, char *buf, loff_t off, size_t count)
{
	u64 paddr, len;
	int ret = get_setup_data_paddr(nr, &paddr);
	if (ret)
		return ret;
	struct setup_data *data = map_node(paddr, sizeof(*data));
	if (!data)
		return -ENOMEM;
	if (data->type == SETUP_INDIRECT) {
		u32 dlen = data->len;
		memunmap(data);
		data = map_node(paddr, sizeof(*data) + dlen);
		if (!data)
			return -ENOMEM;
		auto *ind = (struct setup_indirect *)data->data;
		if (ind->type != SETUP_INDIRECT) {
			paddr = ind->addr;
			len = ind->len;
		} else {
			paddr += sizeof(*data);
			len = dlen;
		}
	} else {
		paddr += sizeof(*data);
		len = data->len;
	}
	memunmap(data);

	if ((u64)off > len)
		return -EINVAL;
	if (count > len - off)
		count = len - off;
	if (!count)
		return 0;
	void *p = memremap(paddr, len, MEMREMAP_WB);
	if (!p)
		return -ENOMEM;
	memcpy(buf, (char *)p + off, count);
	memunmap(p);
	return count;
}

// The sysfs side: the attribute readers find the node by their
// directory's name.

static int kobj_to_setup_data_nr(struct kobject *kobj, int *nr)
{
	return kstrtoint(kobject_name(kobj), 10, nr);
}

static ssize_t version_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	(void)kobj;
	(void)attr;
	return boot_params_version_show(buf);
}

static ssize_t boot_params_data_read_attr(struct file *fp, struct kobject *kobj, struct bin_attribute *attr,
					  char *buf, loff_t off, size_t count)
{
	(void)fp;
	(void)kobj;
	(void)attr;
	return boot_params_data_read(buf, off, count);
}

static ssize_t type_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	(void)attr;
	int nr;
	int ret = kobj_to_setup_data_nr(kobj, &nr);
	if (ret)
		return ret;
	return setup_data_type_show(nr, buf);
}

static ssize_t setup_data_data_read_attr(struct file *fp, struct kobject *kobj, struct bin_attribute *attr,
					 char *buf, loff_t off, size_t count)
{
	(void)fp;
	(void)attr;
	int nr;
	int ret = kobj_to_setup_data_nr(kobj, &nr);
	if (ret)
		return ret;
	return setup_data_data_read(nr, buf, off, count);
}

static struct kobj_attribute boot_params_version_attr = {{"version", 0444}, version_show, nullptr};
static struct bin_attribute boot_params_data_attr = {
	.attr = {"data", 0444}, .size = sizeof(struct boot_params), .read = boot_params_data_read_attr};
static struct attribute *boot_params_version_attrs[] = {&boot_params_version_attr.attr, nullptr};
static struct bin_attribute *boot_params_data_attrs[] = {&boot_params_data_attr, nullptr};
static const struct attribute_group boot_params_attr_group = {.attrs = boot_params_version_attrs,
							       .bin_attrs = boot_params_data_attrs};

static struct kobj_attribute type_attr = {{"type", 0444}, type_show, nullptr};
// Its size is set to each node's payload size before its group is made.
static struct bin_attribute data_attr = {.attr = {"data", 0444}, .size = 0, .read = setup_data_data_read_attr};
static struct attribute *setup_data_type_attrs[] = {&type_attr.attr, nullptr};
static struct bin_attribute *setup_data_data_attrs[] = {&data_attr, nullptr};
static const struct attribute_group setup_data_attr_group = {.attrs = setup_data_type_attrs,
							      .bin_attrs = setup_data_data_attrs};

static int create_setup_data_node(struct kobject *parent, struct kobject **kobjp, int nr)
{
	char name[16];
	snprintf(name, sizeof(name), "%d", nr);
	struct kobject *kobj = kobject_create_and_add(name, parent);
	if (!kobj)
		return -ENOMEM;
	size_t size;
	int ret = setup_data_size(nr, &size);
	if (ret)
		goto out_kobj;
	data_attr.size = size;
	ret = sysfs_create_group(kobj, &setup_data_attr_group);
	if (ret)
		goto out_kobj;
	*kobjp = kobj;
	return 0;
out_kobj:
	kobject_put(kobj);
	return ret;
}

static void cleanup_setup_data_node(struct kobject *kobj)
{
	sysfs_remove_group(kobj, &setup_data_attr_group);
	kobject_put(kobj);
}

// The directories: "boot_params" under /sys/kernel, its two files, and
// one directory per setup_data node. A failure undoes what was made, in
// reverse order.
static int __init boot_params_ksysfs_init(void)
{
	struct kobject *boot_params_kobj, *setup_data_kobj;
	struct kobject **kobjp = nullptr;
	int nr = 0, i = 0, ret;

	boot_params_kobj = kobject_create_and_add("boot_params", kernel_kobj);
	if (!boot_params_kobj)
		return -ENOMEM;
	ret = sysfs_create_group(boot_params_kobj, &boot_params_attr_group);
	if (ret)
		goto out_boot_params_kobj;
	if (!boot_params.hdr.setup_data)
		return 0;

	setup_data_kobj = kobject_create_and_add("setup_data", boot_params_kobj);
	if (!setup_data_kobj) {
		ret = -ENOMEM;
		goto out_bp_group;
	}
	ret = setup_data_total_num(boot_params.hdr.setup_data, &nr);
	if (ret)
		goto out_setup_data_kobj;
	kobjp = (struct kobject **)kcalloc(nr, sizeof(*kobjp), GFP_KERNEL);
	if (!kobjp) {
		ret = -ENOMEM;
		goto out_setup_data_kobj;
	}
	for (i = 0; i < nr; i++) {
		ret = create_setup_data_node(setup_data_kobj, kobjp + i, i);
		if (ret)
			goto out_clean_nodes;
	}
	kfree(kobjp);
	return 0;

out_clean_nodes:
	for (int j = i - 1; j >= 0; j--)
		cleanup_setup_data_node(*(kobjp + j));
	kfree(kobjp);
out_setup_data_kobj:
	kobject_put(setup_data_kobj);
out_bp_group:
	sysfs_remove_group(boot_params_kobj, &boot_params_attr_group);
out_boot_params_kobj:
	kobject_put(boot_params_kobj);
	return ret;
}
arch_initcall(boot_params_ksysfs_init);
