// User namespaces: the initial namespace and the id translation through
// namespace maps. Lookups take no lock: a map is published by storing
// nr_extents after its extents, and never changes afterwards.
#include <orvek/bug.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/nsproxy.h>
#include <orvek/proc_ns.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <uapi/orvek/sched.h>
#include <orvek/user_namespace.h>

extern "C" {

int overflowuid = 65534;
int overflowgid = 65534;

#define IDENTITY_MAP {.nr_extents = 1, .extent = {{.first = 0, .lower_first = 0, .count = 4294967295U}}}

// The limits are set at start-up by fork_init (and the inotify and
// fanotify code for theirs).
constinit struct user_namespace init_user_ns = {
	.uid_map = IDENTITY_MAP,
	.gid_map = IDENTITY_MAP,
	.projid_map = IDENTITY_MAP,
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = {.stashed = ATOMIC_LONG_INIT(0), .ops = &userns_operations, .inum = PROC_USER_INIT_INO, .count = REFCOUNT_INIT(3)},
	.flags = USERNS_INIT_FLAGS,
	.parent_could_setfcap = false,
	.keyring_name_list = LIST_HEAD_INIT(init_user_ns.keyring_name_list),
	.user_keyring_register = nullptr,
	.keyring_sem = __RWSEM_INITIALIZER(init_user_ns.keyring_sem),
	.persistent_keyring_register = nullptr,
	.work = {},
	.sysctls = nullptr,
	.ucounts = nullptr,
	.ucount_max = {},
	.rlimit_max = {},
};

static bool extent_holds(const struct uid_gid_extent *e, u32 first, u32 id, u32 count)
{
	const u32 last = first + e->count - 1;
	const u32 id2 = id + count - 1;
	return first <= id && id <= last && first <= id2 && id2 <= last;
}

static const struct uid_gid_extent *map_find_down(struct uid_gid_map *map, u32 extents, u32 id, u32 count)
{
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
		for (u32 i = 0; i < extents; i++)
			if (extent_holds(&map->extent[i], map->extent[i].first, id, count))
				return &map->extent[i];
		return nullptr;
	}
	// forward is sorted by first and the ranges do not overlap.
	u32 lo = 0, hi = extents;
	const u32 id2 = id + count - 1;
	while (lo < hi) {
		const u32 mid = lo + (hi - lo) / 2;
		const struct uid_gid_extent *e = &map->forward[mid];
		const u32 f = e->first, l = f + e->count - 1;
		if (id >= f && id <= l && id2 >= f && id2 <= l)
			return e;
		if (id < f || id2 < f)
			hi = mid;
		else
			lo = mid + 1;
	}
	return nullptr;
}

static const struct uid_gid_extent *map_find_up(struct uid_gid_map *map, u32 extents, u32 id)
{
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
		for (u32 i = 0; i < extents; i++)
			if (extent_holds(&map->extent[i], map->extent[i].lower_first, id, 1))
				return &map->extent[i];
		return nullptr;
	}
	u32 lo = 0, hi = extents;
	while (lo < hi) {
		const u32 mid = lo + (hi - lo) / 2;
		const struct uid_gid_extent *e = &map->reverse[mid];
		const u32 f = e->lower_first, l = f + e->count - 1;
		if (id >= f && id <= l)
			return e;
		if (id < f)
			hi = mid;
		else
			lo = mid + 1;
	}
	return nullptr;
}

u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count)
{
	const u32 extents = smp_load_acquire(&map->nr_extents);
	const struct uid_gid_extent *e = map_find_down(map, extents, id, count);
	return e ? id - e->first + e->lower_first : (u32)-1;
}

u32 map_id_up(struct uid_gid_map *map, u32 id)
{
	const u32 extents = smp_load_acquire(&map->nr_extents);
	const struct uid_gid_extent *e = map_find_up(map, extents, id);
	return e ? id - e->lower_first + e->first : (u32)-1;
}

kuid_t make_kuid(struct user_namespace *ns, uid_t uid)
{
	return KUIDT_INIT(map_id_range_down(&ns->uid_map, uid, 1));
}

kgid_t make_kgid(struct user_namespace *ns, gid_t gid)
{
	return KGIDT_INIT(map_id_range_down(&ns->gid_map, gid, 1));
}

kprojid_t make_kprojid(struct user_namespace *ns, projid_t projid)
{
	return KPROJIDT_INIT(map_id_range_down(&ns->projid_map, projid, 1));
}

uid_t from_kuid(struct user_namespace *targ, kuid_t kuid)
{
	return map_id_up(&targ->uid_map, __kuid_val(kuid));
}

gid_t from_kgid(struct user_namespace *targ, kgid_t kgid)
{
	return map_id_up(&targ->gid_map, __kgid_val(kgid));
}

projid_t from_kprojid(struct user_namespace *targ, kprojid_t kprojid)
{
	return map_id_up(&targ->projid_map, kprojid.val);
}

uid_t from_kuid_munged(struct user_namespace *targ, kuid_t kuid)
{
	uid_t uid = from_kuid(targ, kuid);
	return uid == (uid_t)-1 ? (uid_t)overflowuid : uid;
}

gid_t from_kgid_munged(struct user_namespace *targ, kgid_t kgid)
{
	gid_t gid = from_kgid(targ, kgid);
	return gid == (gid_t)-1 ? (gid_t)overflowgid : gid;
}

projid_t from_kprojid_munged(struct user_namespace *targ, kprojid_t kprojid)
{
	projid_t projid = from_kprojid(targ, kprojid);
	return projid == (projid_t)-1 ? (projid_t)OVERFLOW_PROJID : projid;
}

bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	const struct user_namespace *ns;
	for (ns = child; ns->level > ancestor->level; ns = ns->parent)
		;
	return ns == ancestor;
}

bool current_in_userns(const struct user_namespace *target_ns)
{
	return in_userns(target_ns, current_user_ns());
}

// Only the initial namespace exists and its maps are written statically,
// so neither the map nor the flag can change under the reader yet; map
// writes bring the lock that orders them.
bool userns_may_setgroups(const struct user_namespace *ns)
{
	return READ_ONCE(ns->gid_map.nr_extents) != 0 && (ns->flags & USERNS_SETGROUPS_ALLOWED);
}

// Namespaces below the initial one are created by the user-namespace
// service, not built yet: creation is refused.
int create_user_ns(struct cred *new_cred)
{
	(void)new_cred;
	return -EINVAL;
}

int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	if (!(unshare_flags & CLONE_NEWUSER))
		return 0;
	(void)new_cred;
	return -EINVAL;
}

// Only the initial namespace exists, and its count never reaches 0.
void __put_user_ns(struct user_namespace *ns)
{
	WARN_ON(ns == &init_user_ns);
}

// ---- namespace files ----

static inline struct user_namespace *to_user_ns(struct ns_common *ns)
{
	return container_of(ns, struct user_namespace, ns);
}

static struct ns_common *userns_get(struct task_struct *task)
{
	struct user_namespace *user_ns;

	rcu_read_lock();
	user_ns = get_user_ns(__task_cred(task)->user_ns);
	rcu_read_unlock();
	return &user_ns->ns;
}

static void userns_put(struct ns_common *ns)
{
	put_user_ns(to_user_ns(ns));
}

static struct user_namespace *userns_owner(struct ns_common *ns)
{
	return to_user_ns(ns)->parent;
}

// The owner of ns, counted, when the caller's user namespace is it or
// lies below it; a namespace above the caller's stays hidden.
struct ns_common *ns_get_owner(struct ns_common *ns)
{
	struct user_namespace *my_user_ns = current_user_ns();
	struct user_namespace *owner, *p;

	owner = p = ns->ops->owner(ns);
	for (;;) {
		if (!p)
			return (struct ns_common *)ERR_PTR(-EPERM);
		if (p == my_user_ns)
			break;
		p = p->parent;
	}
	return &get_user_ns(owner)->ns;
}

static struct ns_common *userns_get_parent(struct ns_common *ns)
{
	return ns_get_owner(ns);
}

// Joining a user namespace (setns) is not built: install stays empty.
const struct proc_ns_operations userns_operations = {
	.name = "user",
	.real_ns_name = nullptr,
	.type = CLONE_NEWUSER,
	.get = userns_get,
	.put = userns_put,
	.install = nullptr,
	.owner = userns_owner,
	.get_parent = userns_get_parent,
};

} // extern "C"
