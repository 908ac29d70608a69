// Kernel objects: reference-counted, named nodes from which the device
// model builds its hierarchy. An added kobject has a sysfs directory and
// belongs to its kset, which also decides how its uevents are reported.
#pragma once

#include <orvek/compiler.h>
#include <orvek/kobject_ns.h>
#include <orvek/kref.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>

#include <stdarg.h>

struct kobject;
struct kset;
struct kernfs_node;
struct sysfs_ops;
struct attribute;
struct attribute_group;
struct sock;

#define UEVENT_NUM_ENVP 64
#define UEVENT_BUFFER_SIZE 2048

enum kobject_action {
	KOBJ_ADD,
	KOBJ_REMOVE,
	KOBJ_CHANGE,
	KOBJ_MOVE,
	KOBJ_ONLINE,
	KOBJ_OFFLINE,
	KOBJ_BIND,
	KOBJ_UNBIND,
};

struct kobj_ns_type_operations {
	enum kobj_ns_type type;
	bool (*current_may_mount)(void);
	void *(*grab_current_ns)(void);
	const void *(*netlink_ns)(struct sock *sk);
	const void *(*initial_ns)(void);
	void (*drop_ns)(void *ns);
};

// The owner serialises add, delete, rename and move of one kobject; the
// reference count is atomic. The state bits change only on those paths.
struct kobject {
	const char *name;
	struct list_head entry; // guarded by kset->list_lock
	struct kobject *parent;
	struct kset *kset;
	const struct kobj_type *ktype;
	struct kernfs_node *sd;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	const struct attribute_group **default_groups;
	const struct kobj_ns_type_operations *(*child_ns_type)(const struct kobject *kobj);
	const void *(*namespace_)(const struct kobject *kobj); // "namespace" is a C++ keyword
	void (*get_ownership)(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
};

struct kobj_uevent_env {
	char *argv[3];
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

struct kset_uevent_ops {
	int (*filter)(const struct kobject *kobj);
	const char *(*name)(const struct kobject *kobj);
	int (*uevent)(const struct kobject *kobj, struct kobj_uevent_env *env);
};

struct kobj_attribute;

__BEGIN_DECLS
struct kobject *kobject_get(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
__END_DECLS

struct kset {
	struct list_head list; // guarded by list_lock
	spinlock_t list_lock;
	struct kobject kobj;
	const struct kset_uevent_ops *uevent_ops;
};

static inline struct kset *to_kset(struct kobject *kobj)
{
	return kobj ? container_of(kobj, struct kset, kobj) : nullptr;
}

static inline struct kset *kset_get(struct kset *k)
{
	return k ? to_kset(kobject_get(&k->kobj)) : nullptr;
}

static inline void kset_put(struct kset *k)
{
	kobject_put(&k->kobj);
}

static inline const char *kobject_name(const struct kobject *kobj)
{
	return kobj->name;
}

__BEGIN_DECLS
// /sys/kernel.
extern struct kobject *kernel_kobj;
extern const struct kobj_type kset_ktype;
extern const struct sysfs_ops kobj_sysfs_ops;
extern const char *const kobject_actions[];
extern u64 uevent_seqnum;

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype);
__printf(2, 3) int kobject_set_name(struct kobject *kobj, const char *fmt, ...);
__printf(2, 0) int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs);
[[nodiscard]] __printf(3, 4) int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...);
[[nodiscard]] __printf(4, 5) int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype,
						  struct kobject *parent, const char *fmt, ...);
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
void kobject_del(struct kobject *kobj);
struct kobject *kobject_get(struct kobject *kobj);
[[nodiscard]] struct kobject *kobject_get_unless_zero(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
char *kobject_get_path(const struct kobject *kobj, gfp_t gfp);
int kobject_rename(struct kobject *kobj, const char *new_name);
int kobject_move(struct kobject *kobj, struct kobject *new_parent);
const void *kobject_namespace(const struct kobject *kobj);
void kobject_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);

const struct kobj_ns_type_operations *kobj_child_ns_ops(const struct kobject *parent);
const struct kobj_ns_type_operations *kobj_ns_ops(const struct kobject *kobj);
int kobj_ns_type_register(const struct kobj_ns_type_operations *ops);
int kobj_ns_type_registered(enum kobj_ns_type type);
const void *kobj_ns_netlink(enum kobj_ns_type type, struct sock *sk);
const void *kobj_ns_initial(enum kobj_ns_type type);

void kset_init(struct kset *k);
[[nodiscard]] int kset_register(struct kset *k);
void kset_unregister(struct kset *k);
struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *u, struct kobject *parent_kobj);
struct kobject *kset_find_obj(struct kset *kset, const char *name);

int kobject_uevent(struct kobject *kobj, enum kobject_action action);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[]);
int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count);
__printf(2, 3) int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...);
// The payload of one uevent message (header "action@devpath", NUL, then
// the variables) written to buf; returns its length, or -ENOBUFS when it
// does not fit in size bytes.
// Removes every MODALIAS variable, closing the gaps (done to "unbind"
// events).
void zap_modalias_env(struct kobj_uevent_env *env);
int uevent_build_payload(const struct kobj_uevent_env *env, const char *action, const char *devpath, char *buf,
			 size_t size);
__END_DECLS
