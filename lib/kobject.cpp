// Kernel objects and ksets: naming, adding to sysfs, reference counting,
// paths, renaming and moving, and the namespace-type registry.
//
// Context: process context throughout; the last kobject_put may sleep
// because the release removes sysfs entries. A kset's list is changed
// under its list_lock with interrupts enabled.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kasprintf.h>
#include <orvek/kobject.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>

// ---- namespace types ----

static DEFINE_SPINLOCK(kobj_ns_type_lock);
// Guarded by kobj_ns_type_lock; a slot, once set, is never cleared.
static const struct kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES];

extern "C" const struct kobj_ns_type_operations *kobj_child_ns_ops(const struct kobject *parent)
{
	if (parent && parent->ktype && parent->ktype->child_ns_type)
		return parent->ktype->child_ns_type(parent);
	return nullptr;
}

extern "C" const struct kobj_ns_type_operations *kobj_ns_ops(const struct kobject *kobj)
{
	return kobj_child_ns_ops(kobj->parent);
}

static bool kobj_ns_type_is_valid(enum kobj_ns_type type)
{
	return type > KOBJ_NS_TYPE_NONE && type < KOBJ_NS_TYPES;
}

extern "C" int kobj_ns_type_register(const struct kobj_ns_type_operations *ops)
{
	enum kobj_ns_type type = ops->type;

	if (!kobj_ns_type_is_valid(type))
		return -EINVAL;
	spin_lock_guard g(&kobj_ns_type_lock);
	if (kobj_ns_ops_tbl[type])
		return -EBUSY;
	kobj_ns_ops_tbl[type] = ops;
	return 0;
}

extern "C" int kobj_ns_type_registered(enum kobj_ns_type type)
{
	if (!kobj_ns_type_is_valid(type))
		return 0;
	spin_lock_guard g(&kobj_ns_type_lock);
	return kobj_ns_ops_tbl[type] != nullptr;
}

extern "C" bool kobj_ns_current_may_mount(enum kobj_ns_type type)
{
	bool may = true;

	spin_lock_guard g(&kobj_ns_type_lock);
	if (kobj_ns_type_is_valid(type) && kobj_ns_ops_tbl[type])
		may = kobj_ns_ops_tbl[type]->current_may_mount();
	return may;
}

extern "C" void *kobj_ns_grab_current(enum kobj_ns_type type)
{
	spin_lock_guard g(&kobj_ns_type_lock);
	if (kobj_ns_type_is_valid(type) && kobj_ns_ops_tbl[type])
		return kobj_ns_ops_tbl[type]->grab_current_ns();
	return nullptr;
}

extern "C" const void *kobj_ns_netlink(enum kobj_ns_type type, struct sock *sk)
{
	spin_lock_guard g(&kobj_ns_type_lock);
	if (kobj_ns_type_is_valid(type) && kobj_ns_ops_tbl[type])
		return kobj_ns_ops_tbl[type]->netlink_ns(sk);
	return nullptr;
}

extern "C" const void *kobj_ns_initial(enum kobj_ns_type type)
{
	spin_lock_guard g(&kobj_ns_type_lock);
	if (kobj_ns_type_is_valid(type) && kobj_ns_ops_tbl[type])
		return kobj_ns_ops_tbl[type]->initial_ns();
	return nullptr;
}

extern "C" void kobj_ns_drop(enum kobj_ns_type type, void *ns)
{
	spin_lock_guard g(&kobj_ns_type_lock);
	if (kobj_ns_type_is_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->drop_ns)
		kobj_ns_ops_tbl[type]->drop_ns(ns);
}

extern "C" const void *kobject_namespace(const struct kobject *kobj)
{
	const struct kobj_ns_type_operations *ns_ops = kobj_ns_ops(kobj);

	if (!ns_ops || ns_ops->type == KOBJ_NS_TYPE_NONE)
		return nullptr;
	return kobj->ktype->namespace_(kobj);
}

extern "C" void kobject_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	*uid = GLOBAL_ROOT_UID;
	*gid = GLOBAL_ROOT_GID;
	if (kobj->ktype->get_ownership)
		kobj->ktype->get_ownership(kobj, uid, gid);
}

// ---- sysfs presence ----

static bool kobj_ns_type_ok(const struct kobj_ns_type_operations *ops)
{
	return kobj_ns_type_is_valid(ops->type) && kobj_ns_type_registered(ops->type);
}

static int create_dir(struct kobject *kobj)
{
	const struct kobj_type *ktype = kobj->ktype;
	const struct kobj_ns_type_operations *ops;
	int error;

	error = sysfs_create_dir_ns(kobj, kobject_namespace(kobj));
	if (error)
		return error;
	if (ktype) {
		error = sysfs_create_groups(kobj, ktype->default_groups);
		if (error) {
			sysfs_remove_dir(kobj);
			return error;
		}
	}
	// An ancestor's removal may take the directory node away before
	// this kobject is deleted; the extra reference keeps sd valid.
	kernfs_get(kobj->sd);
	ops = kobj_child_ns_ops(kobj);
	if (ops) {
		BUG_ON(!kobj_ns_type_ok(ops));
		kernfs_enable_ns(kobj->sd);
	}
	return 0;
}

static void kobj_kset_join(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	kobject_get(&kobj->kset->kobj);
	spin_lock_guard g(&kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
}

static void kobj_kset_leave(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	{
		spin_lock_guard g(&kobj->kset->list_lock);
		list_del_init(&kobj->entry);
	}
	kobject_put(&kobj->kset->kobj);
}

static int kobject_add_internal(struct kobject *kobj)
{
	struct kobject *parent;
	int error;

	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		WARN(1, "kobject: (%p): attempted to be registered with empty name!\n", kobj);
		return -EINVAL;
	}
	parent = kobject_get(kobj->parent);
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}
	error = create_dir(kobj);
	if (error) {
		kobj_kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = nullptr;
		if (error == -EEXIST)
			pr_err("%s failed for %s with -EEXIST, don't try to register things with the same name in the same directory.\n",
			       "kobject_add_internal", kobject_name(kobj));
		else
			pr_err("%s failed for %s (error: %d parent: %s)\n", "kobject_add_internal", kobject_name(kobj),
			       error, parent ? kobject_name(parent) : "'none'");
		return error;
	}
	kobj->state_in_sysfs = 1;
	return 0;
}

// ---- initialisation and naming ----

static void kobject_init_internal(struct kobject *kobj)
{
	kref_init(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

extern "C" void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	const char *err_str;

	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!\n";
		goto error;
	}
	if (kobj->state_initialized) {
		pr_err("kobject (%p): tried to init an initialized object, something is seriously wrong.\n", kobj);
		dump_stack();
	}
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;
error:
	pr_err("kobject (%p): %s\n", kobj, err_str);
	dump_stack();
}

extern "C" int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs)
{
	const char *s;

	if (kobj->name && !fmt)
		return 0;
	s = kvasprintf_const(GFP_KERNEL, fmt, vargs);
	if (!s)
		return -ENOMEM;
	// A name is a directory name: '/' cannot appear in it. Constant
	// names are shared, so a name that needs the change is copied first.
	if (strchr(s, '/')) {
		char *t = kstrdup(s, GFP_KERNEL);

		kfree_const(s);
		if (!t)
			return -ENOMEM;
		for (char *p = t; *p; p++)
			if (*p == '/')
				*p = '!';
		s = t;
	}
	kfree_const(kobj->name);
	kobj->name = s;
	return 0;
}

extern "C" int kobject_set_name(struct kobject *kobj, const char *fmt, ...)
{
	va_list vargs;
	int ret;

	va_start(vargs, fmt);
	ret = kobject_set_name_vargs(kobj, fmt, vargs);
	va_end(vargs);
	return ret;
}

__printf(3, 0) static int kobject_add_varg(struct kobject *kobj, struct kobject *parent, const char *fmt,
					   va_list vargs)
{
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);

	if (retval) {
		pr_err("kobject: can not set name properly!\n");
		return retval;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

extern "C" int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
{
	va_list args;
	int retval;

	if (!kobj)
		return -EINVAL;
	if (!kobj->state_initialized) {
		pr_err("kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj) ? kobject_name(kobj) : "", kobj);
		dump_stack();
		return -EINVAL;
	}
	va_start(args, fmt);
	retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

extern "C" int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype, struct kobject *parent,
				    const char *fmt, ...)
{
	va_list args;
	int retval;

	kobject_init(kobj, ktype);
	va_start(args, fmt);
	retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

// ---- deletion and references ----

static void __kobject_del(struct kobject *kobj)
{
	struct kernfs_node *sd = kobj->sd;
	const struct kobj_type *ktype = kobj->ktype;

	if (ktype)
		sysfs_remove_groups(kobj, ktype->default_groups);
	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent)
		kobject_uevent(kobj, KOBJ_REMOVE);
	sysfs_remove_dir(kobj);
	kernfs_put(sd);
	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	kobj->parent = nullptr;
}

extern "C" void kobject_del(struct kobject *kobj)
{
	struct kobject *parent;

	if (!kobj)
		return;
	parent = kobj->parent;
	__kobject_del(kobj);
	kobject_put(parent);
}

extern "C" struct kobject *kobject_get(struct kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_get() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_get(&kobj->kref);
	}
	return kobj;
}

extern "C" struct kobject *kobject_get_unless_zero(struct kobject *kobj)
{
	if (!kobj)
		return nullptr;
	if (!kref_get_unless_zero(&kobj->kref))
		return nullptr;
	return kobj;
}

static void kobject_cleanup(struct kobject *kobj)
{
	struct kobject *parent = kobj->parent;
	const struct kobj_type *t = kobj->ktype;
	const char *name = kobj->name;

	if (kobj->state_in_sysfs)
		__kobject_del(kobj);
	else
		parent = nullptr;
	if (t && t->release)
		t->release(kobj);
	kfree_const(name);
	kobject_put(parent);
}

static void kobject_release(struct kref *kref)
{
	kobject_cleanup(container_of(kref, struct kobject, kref));
}

extern "C" void kobject_put(struct kobject *kobj)
{
	if (!kobj)
		return;
	if (!kobj->state_initialized)
		WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
		     kobject_name(kobj), kobj);
	kref_put(&kobj->kref, kobject_release);
}

static void dynamic_kobj_release(struct kobject *kobj)
{
	kfree(kobj);
}

static ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);

	if (!kattr->show)
		return -EIO;
	return kattr->show(kobj, kattr, buf);
}

static ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);

	if (!kattr->store)
		return -EIO;
	return kattr->store(kobj, kattr, buf, count);
}

constinit const struct sysfs_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};

static constinit const struct kobj_type dynamic_kobj_ktype = {
	.release = dynamic_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

extern "C" struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);
	int retval;

	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);
	retval = kobject_add(kobj, parent, "%s", name);
	if (retval) {
		pr_warn("%s: kobject_add error: %d\n", "kobject_create_and_add", retval);
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}

// ---- paths, renaming, moving ----

static int get_kobj_path_length(const struct kobject *kobj)
{
	int length = 1;
	const struct kobject *parent = kobj;

	do {
		if (!kobject_name(parent))
			return 0;
		length += strlen(kobject_name(parent)) + 1;
		parent = parent->parent;
	} while (parent);
	return length;
}

// Fills the path from its end; fails when a name no longer fits because
// an ancestor was renamed after the length was taken.
static int fill_kobj_path(const struct kobject *kobj, char *path, int length)
{
	const struct kobject *parent;

	--length;
	for (parent = kobj; parent; parent = parent->parent) {
		int cur = strlen(kobject_name(parent));

		length -= cur;
		if (length <= 0)
			return -EINVAL;
		memcpy(path + length, kobject_name(parent), cur);
		*(path + --length) = '/';
	}
	return 0;
}

extern "C" char *kobject_get_path(const struct kobject *kobj, gfp_t gfp)
{
	char *path;
	int len;

	for (;;) {
		len = get_kobj_path_length(kobj);
		if (len == 0)
			return nullptr;
		path = (char *)kzalloc(len, gfp);
		if (!path)
			return nullptr;
		if (fill_kobj_path(kobj, path, len) == 0)
			return path;
		kfree(path);
	}
}

// "DEVPATH_OLD=" and the kobject's current path, for the "move" event.
static char *devpath_old_string(struct kobject *kobj, char **devpath)
{
	char *s;

	*devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!*devpath)
		return nullptr;
	s = (char *)kmalloc(strlen(*devpath) + 15, GFP_KERNEL);
	if (!s) {
		kfree(*devpath);
		*devpath = nullptr;
		return nullptr;
	}
	sprintf(s, "DEVPATH_OLD=%s", *devpath);
	return s;
}

extern "C" int kobject_rename(struct kobject *kobj, const char *new_name)
{
	int error = 0;
	const char *devpath = nullptr;
	const char *dup_name = nullptr, *name;
	char *devpath_string = nullptr;
	char *envp[2];

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}
	devpath_string = devpath_old_string(kobj, (char **)&devpath);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	envp[0] = devpath_string;
	envp[1] = nullptr;
	name = dup_name = kstrdup_const(new_name, GFP_KERNEL);
	if (!name) {
		error = -ENOMEM;
		goto out;
	}
	error = sysfs_rename_dir_ns(kobj, new_name, kobject_namespace(kobj));
	if (error)
		goto out;
	dup_name = kobj->name;
	kobj->name = name;
	kobject_uevent_env(kobj, KOBJ_MOVE, envp);
out:
	kfree_const(dup_name);
	kfree(devpath_string);
	kfree(devpath);
	kobject_put(kobj);
	return error;
}

extern "C" int kobject_move(struct kobject *kobj, struct kobject *new_parent)
{
	int error;
	struct kobject *old_parent;
	char *devpath = nullptr;
	char *devpath_string = nullptr;
	char *envp[2];

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);
	devpath_string = devpath_old_string(kobj, &devpath);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	error = sysfs_move_dir_ns(kobj, new_parent, kobject_namespace(kobj));
	if (error)
		goto out;
	old_parent = kobj->parent;
	kobj->parent = new_parent;
	new_parent = old_parent;
	envp[0] = devpath_string;
	envp[1] = nullptr;
	kobject_uevent_env(kobj, KOBJ_MOVE, envp);
out:
	kobject_put(new_parent);
	kobject_put(kobj);
	kfree(devpath_string);
	kfree(devpath);
	return error;
}

// ---- ksets ----

extern "C" void kset_init(struct kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}

extern "C" int kset_register(struct kset *k)
{
	int err;

	if (!k)
		return -EINVAL;
	if (!k->kobj.ktype) {
		pr_err("must have a ktype to be initialized properly!\n");
		return -EINVAL;
	}
	kset_init(k);
	err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}

extern "C" void kset_unregister(struct kset *k)
{
	if (!k)
		return;
	kobject_del(&k->kobj);
	kobject_put(&k->kobj);
}

extern "C" struct kobject *kset_find_obj(struct kset *kset, const char *name)
{
	struct kobject *k;
	struct kobject *ret = nullptr;

	spin_lock_guard g(&kset->list_lock);
	list_for_each_entry(k, &kset->list, entry)
	{
		if (kobject_name(k) && !strcmp(kobject_name(k), name)) {
			ret = kobject_get_unless_zero(k);
			break;
		}
	}
	return ret;
}

static void kset_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct kset, kobj));
}

static void kset_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	if (kobj->parent)
		kobject_get_ownership(kobj->parent, uid, gid);
}

constinit const struct kobj_type kset_ktype = {
	.release = kset_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.get_ownership = kset_get_ownership,
};

extern "C" struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *uevent_ops,
					    struct kobject *parent_kobj)
{
	struct kset *kset = (struct kset *)kzalloc(sizeof(*kset), GFP_KERNEL);
	int error;

	if (!kset)
		return nullptr;
	error = kobject_set_name(&kset->kobj, "%s", name);
	if (error) {
		kfree(kset);
		return nullptr;
	}
	kset->uevent_ops = uevent_ops;
	kset->kobj.parent = parent_kobj;
	// A kset made here is not a member of another kset.
	kset->kobj.ktype = &kset_ktype;
	kset->kobj.kset = nullptr;
	error = kset_register(kset);
	if (error) {
		// Never added: the name is ours to free, the kset too.
		kfree_const(kset->kobj.name);
		kfree(kset);
		return nullptr;
	}
	return kset;
}
