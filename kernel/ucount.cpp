// Per-(user namespace, uid) counts. A charge at one level is also a charge
// against the namespace creator's entry at every ancestor level, so that
// nested namespaces cannot escape their creator's limits. ucounts_lock is
// taken with interrupts disabled: signals are queued from interrupt
// context and charge pending-signal counts.
#include <orvek/bug.h>
#include <orvek/cred.h>
#include <orvek/init.h>
#include <orvek/list.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/sysctl.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>

#define UCOUNTS_HASHTABLE_BITS 10
#define UCOUNTS_HASHTABLE_ENTRIES (1U << UCOUNTS_HASHTABLE_BITS)

extern "C" {

constinit struct ucounts init_ucounts = {
	.node = {},
	.ns = &init_user_ns,
	.uid = GLOBAL_ROOT_UID,
	.count = ATOMIC_INIT(1),
	.ucount = {},
	.rlimit = {},
};

static DEFINE_SPINLOCK(ucounts_lock);
static struct hlist_head ucounts_hashtable[UCOUNTS_HASHTABLE_ENTRIES] __guarded_by(ucounts_lock);

static struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	const u64 key = (u64)(uintptr_t)ns + __kuid_val(uid);
	return &ucounts_hashtable[(key * 0x61c8864680b583ebULL) >> (64 - UCOUNTS_HASHTABLE_BITS)];
}

static struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
	__must_hold(ucounts_lock)
{
	struct ucounts *ucounts;
	hlist_for_each_entry(ucounts, hashent, node) {
		if (uid_eq(ucounts->uid, uid) && ucounts->ns == ns)
			return ucounts;
	}
	return nullptr;
}

static void hlist_add_ucounts(struct ucounts *ucounts)
{
	struct hlist_head *hashent = ucounts_hashentry(ucounts->ns, ucounts->uid);
	unsigned long flags;
	spin_lock_irqsave(&ucounts_lock, flags);
	hlist_add_head(&ucounts->node, hashent);
	spin_unlock_irqrestore(&ucounts_lock, flags);
}

// A reference that refuses to wrap: a count that turned negative is
// taken back at once (it cannot reach 0 from there) and the caller gets
// nothing.
static bool get_ucounts_or_wrap(struct ucounts *ucounts)
{
	if (!atomic_add_negative(1, &ucounts->count))
		return true;
	atomic_dec(&ucounts->count);
	return false;
}

struct ucounts *get_ucounts(struct ucounts *ucounts)
{
	if (ucounts && !get_ucounts_or_wrap(ucounts))
		ucounts = nullptr;
	return ucounts;
}

struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *new_ucounts;
	unsigned long flags;
	bool wrapped;

	spin_lock_irqsave(&ucounts_lock, flags);
	ucounts = find_ucounts(ns, uid, hashent);
	if (!ucounts) {
		spin_unlock_irqrestore(&ucounts_lock, flags);

		new_ucounts = (struct ucounts *)kzalloc(sizeof(*new_ucounts), GFP_KERNEL);
		if (!new_ucounts)
			return nullptr;
		new_ucounts->ns = ns;
		new_ucounts->uid = uid;
		atomic_set(&new_ucounts->count, 1);

		spin_lock_irqsave(&ucounts_lock, flags);
		ucounts = find_ucounts(ns, uid, hashent);
		if (ucounts) {
			kfree(new_ucounts);
		} else {
			hlist_add_head(&new_ucounts->node, hashent);
			get_user_ns(new_ucounts->ns);
			spin_unlock_irqrestore(&ucounts_lock, flags);
			return new_ucounts;
		}
	}
	wrapped = !get_ucounts_or_wrap(ucounts);
	spin_unlock_irqrestore(&ucounts_lock, flags);
	return wrapped ? nullptr : ucounts;
}

void put_ucounts(struct ucounts *ucounts)
{
	unsigned long flags;

	// The count reaches 0 and the entry leaves the hash in one step under
	// the lock, so a lookup never returns an entry being freed.
	if (atomic_dec_and_lock_irqsave(&ucounts->count, &ucounts_lock, flags)) {
		hlist_del_init(&ucounts->node);
		spin_unlock_irqrestore(&ucounts_lock, flags);
		put_user_ns(ucounts->ns);
		kfree(ucounts);
	}
}

static bool inc_ucount_below(atomic_long_t *v, long u)
{
	long c = atomic_long_read(v);
	do {
		if (c >= u)
			return false;
	} while (!atomic_long_try_cmpxchg(v, &c, c + 1));
	return true;
}

static void dec_ucount_floor(atomic_long_t *v)
{
	long c = atomic_long_read(v);
	do {
		if (c <= 0) {
			WARN_ON_ONCE(1);
			return;
		}
	} while (!atomic_long_try_cmpxchg(v, &c, c - 1));
}

struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts, *iter, *bad;

	ucounts = alloc_ucounts(ns, uid);
	if (!ucounts)
		return nullptr;
	for (iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long max = READ_ONCE(iter->ns->ucount_max[type]);
		if (!inc_ucount_below(&iter->ucount[type], max))
			goto fail;
	}
	return ucounts;
fail:
	bad = iter;
	for (iter = ucounts; iter != bad; iter = iter->ns->ucounts)
		atomic_long_dec(&iter->ucount[type]);
	put_ucounts(ucounts);
	return nullptr;
}

void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts)
		dec_ucount_floor(&iter->ucount[type]);
	put_ucounts(ucounts);
}

long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long ret = 0;
	long max = __LONG_MAX__;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long new_val = atomic_long_add_return(v, &iter->rlimit[type]);
		if (new_val < 0 || new_val > max)
			ret = __LONG_MAX__;
		else if (iter == ucounts)
			ret = new_val;
		max = get_userns_rlimit_max(iter->ns, type);
	}
	return ret;
}

bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long new_val = -1;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long dec = atomic_long_sub_return(v, &iter->rlimit[type]);
		WARN_ON_ONCE(dec < 0);
		if (iter == ucounts)
			new_val = dec;
	}
	return new_val == 0;
}

// Takes 1 off every level from ucounts up to (not including) last, and
// drops the reference of each level that reaches 0.
static void do_dec_rlimit_put_ucounts(struct ucounts *ucounts, struct ucounts *last, enum rlimit_type type)
{
	struct ucounts *iter, *next;
	for (iter = ucounts; iter != last; iter = next) {
		const long dec = atomic_long_sub_return(1, &iter->rlimit[type]);
		WARN_ON_ONCE(dec < 0);
		next = iter->ns->ucounts;
		if (dec == 0)
			put_ucounts(iter);
	}
}

void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type)
{
	do_dec_rlimit_put_ucounts(ucounts, nullptr, type);
}

long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type, bool override_rlimit)
{
	long max = __LONG_MAX__;
	long ret = 0;
	struct ucounts *iter;

	if (!ucounts)
		return 0;
	for (iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long new_val = atomic_long_add_return(1, &iter->rlimit[type]);
		if (new_val < 0 || new_val > max)
			goto unwind;
		if (iter == ucounts)
			ret = new_val;
		if (!override_rlimit)
			max = get_userns_rlimit_max(iter->ns, type);
		// The first charge of a level pins its entry.
		if (new_val == 1 && !get_ucounts(iter))
			goto dec_unwind;
	}
	return ret;
dec_unwind:
	{
		const long dec = atomic_long_sub_return(1, &iter->rlimit[type]);
		WARN_ON_ONCE(dec < 0);
	}
	do_dec_rlimit_put_ucounts(ucounts, iter, type);
	return 0;
unwind:
	{
		const long dec = atomic_long_sub_return(1, &iter->rlimit[type]);
		WARN_ON_ONCE(dec < 0);
	}
	do_dec_rlimit_put_ucounts(ucounts, iter, type);
	return 0;
}

bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type, unsigned long rlimit)
{
	long max = rlimit > (unsigned long)__LONG_MAX__ ? __LONG_MAX__ : (long)rlimit;

	if (!ucounts)
		return false;
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long val = get_rlimit_value(iter, type);
		if (val < 0 || val > max)
			return true;
		max = get_userns_rlimit_max(iter->ns, type);
	}
	return false;
}

static const unsigned long ucount_limit_min = 0;
static const unsigned long ucount_limit_max = 2147483647;

#define UCOUNT_ENTRY(name, type)                                                                             \
	{.procname = name, .data = &init_user_ns.ucount_max[type], .maxlen = sizeof(long), .mode = 0644,       \
	 .child = nullptr, .proc_handler = proc_doulongvec_minmax, .poll = nullptr,                            \
	 .extra1 = (void *)&ucount_limit_min, .extra2 = (void *)&ucount_limit_max}

// /proc/sys/user of the initial namespace, in enum ucount_type order.
static struct ctl_table init_user_table[] = {
	UCOUNT_ENTRY("max_user_namespaces", UCOUNT_USER_NAMESPACES),
	UCOUNT_ENTRY("max_pid_namespaces", UCOUNT_PID_NAMESPACES),
	UCOUNT_ENTRY("max_uts_namespaces", UCOUNT_UTS_NAMESPACES),
	UCOUNT_ENTRY("max_ipc_namespaces", UCOUNT_IPC_NAMESPACES),
	UCOUNT_ENTRY("max_net_namespaces", UCOUNT_NET_NAMESPACES),
	UCOUNT_ENTRY("max_mnt_namespaces", UCOUNT_MNT_NAMESPACES),
	UCOUNT_ENTRY("max_cgroup_namespaces", UCOUNT_CGROUP_NAMESPACES),
	UCOUNT_ENTRY("max_time_namespaces", UCOUNT_TIME_NAMESPACES),
	UCOUNT_ENTRY("max_inotify_instances", UCOUNT_INOTIFY_INSTANCES),
	UCOUNT_ENTRY("max_inotify_watches", UCOUNT_INOTIFY_WATCHES),
	UCOUNT_ENTRY("max_fanotify_groups", UCOUNT_FANOTIFY_GROUPS),
	UCOUNT_ENTRY("max_fanotify_marks", UCOUNT_FANOTIFY_MARKS),
	{},
};
static_assert(sizeof(init_user_table) / sizeof(init_user_table[0]) == UCOUNT_COUNTS + 1, "one file per count");

// The initial namespace's table is registered in the default set. A
// namespace below it needs a set of its own, whose lookup and permissions
// follow the reader's namespace; /proc/sys does not have such sets yet,
// so those tables are refused.
bool setup_userns_sysctls(struct user_namespace *ns)
{
	if (ns != &init_user_ns)
		return false;
	ns->sysctls = register_sysctl("user", init_user_table);
	return true;
}

void retire_userns_sysctls(struct user_namespace *ns)
{
	// Only the initial namespace has a table, and it is never retired.
	WARN_ON(ns == &init_user_ns);
}

int __init user_namespace_sysctl_init(void)
{
	BUG_ON(!setup_userns_sysctls(&init_user_ns));
	hlist_add_ucounts(&init_ucounts);
	inc_rlimit_ucounts(&init_ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;
}
subsys_initcall(user_namespace_sysctl_init);

} // extern "C"
