// Per-uid accounting objects (user_struct), kept in a hash by kernel uid.
// uidhash_lock is taken with interrupts disabled, as the counters it
// guards the lookup of are charged from interrupt context too.
#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/list.h>
#include <orvek/panic.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/ucount.h>

#define UIDHASH_BITS 7
#define UIDHASH_SZ (1U << UIDHASH_BITS)
#define UIDHASH_MASK (UIDHASH_SZ - 1)

extern "C" {

// No rate limit for the root user's messages (interval 0, burst 0).
constinit struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.epoll_watches = {},
	.unix_inflight = 0,
	.pipe_bufs = ATOMIC_LONG_INIT(0),
	.uidhash_node = {},
	.uid = GLOBAL_ROOT_UID,
	.locked_vm = ATOMIC_LONG_INIT(0),
	.nr_watches = ATOMIC_INIT(0),
	.ratelimit = RATELIMIT_STATE_INIT(root_user.ratelimit, 0, 0),
};

static DEFINE_SPINLOCK(uidhash_lock);
static struct hlist_head uidhash_table[UIDHASH_SZ] __guarded_by(uidhash_lock);
static struct kmem_cache *uid_cachep; // written once by uid_cache_init

static struct hlist_head *uidhashentry(kuid_t uid)
{
	const u32 u = __kuid_val(uid);
	return &uidhash_table[(u + (u >> UIDHASH_BITS)) & UIDHASH_MASK];
}

static struct user_struct *uid_hash_find(kuid_t uid, struct hlist_head *hashent) __must_hold(uidhash_lock)
{
	struct user_struct *user;
	hlist_for_each_entry(user, hashent, uidhash_node) {
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->__count);
			return user;
		}
	}
	return nullptr;
}

static void free_user(struct user_struct *up, unsigned long flags) __releases(uidhash_lock)
	__no_thread_safety_analysis
{
	hlist_del_init(&up->uidhash_node);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	percpu_counter_destroy(&up->epoll_watches);
	kmem_cache_free(uid_cachep, up);
}

struct user_struct *find_user(kuid_t uid)
{
	spin_lock_irqsave_guard guard(&uidhash_lock);
	return uid_hash_find(uid, uidhashentry(uid));
}

void free_uid(struct user_struct *up)
{
	unsigned long flags;

	if (!up)
		return;
	if (refcount_dec_and_lock_irqsave(&up->__count, &uidhash_lock, &flags))
		free_user(up, flags);
}

struct user_struct *alloc_uid(kuid_t uid)
{
	struct hlist_head *hashent = uidhashentry(uid);
	struct user_struct *up, *new_user;
	unsigned long flags;

	spin_lock_irqsave(&uidhash_lock, flags);
	up = uid_hash_find(uid, hashent);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	if (up)
		return up;

	new_user = (struct user_struct *)kmem_cache_alloc(uid_cachep, GFP_KERNEL | __GFP_ZERO);
	if (!new_user)
		return nullptr;
	new_user->uid = uid;
	refcount_set(&new_user->__count, 1);
	if (percpu_counter_init(&new_user->epoll_watches, 0, GFP_KERNEL)) {
		kmem_cache_free(uid_cachep, new_user);
		return nullptr;
	}
	ratelimit_state_init(&new_user->ratelimit, HZ, 100);
	ratelimit_set_flags(&new_user->ratelimit, RATELIMIT_MSG_ON_RELEASE);

	// Two tasks creating the same uid end with one entry.
	spin_lock_irqsave(&uidhash_lock, flags);
	up = uid_hash_find(uid, hashent);
	if (up) {
		spin_unlock_irqrestore(&uidhash_lock, flags);
		percpu_counter_destroy(&new_user->epoll_watches);
		kmem_cache_free(uid_cachep, new_user);
		return up;
	}
	hlist_add_head(&new_user->uidhash_node, hashent);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	return new_user;
}

int __init uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0,
				       SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	if (percpu_counter_init(&root_user.epoll_watches, 0, GFP_KERNEL))
		panic("root_user epoll percpu counter alloc failed");

	spin_lock_irqsave_guard guard(&uidhash_lock);
	hlist_add_head(&root_user.uidhash_node, uidhashentry(GLOBAL_ROOT_UID));
	return 0;
}
subsys_initcall(uid_cache_init);

} // extern "C"
