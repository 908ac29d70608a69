// Mount propagation: peer groups, masters and slaves, the copies a new
// mount sends to every receiving mount, and what an unmount takes along.
//
// Every function runs with namespace_sem held for writing; all but
// propagate_mnt also hold mount_lock for writing.
#include <orvek/bug.h>
#include <orvek/dcache.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/path.h>

#include "mount_internal.h"

static inline struct mount *next_peer(struct mount *p)
{
	return list_entry(p->mnt_share.next, struct mount, mnt_share);
}

static inline struct mount *first_slave(struct mount *p)
{
	return list_entry(p->mnt_slave_list.next, struct mount, mnt_slave);
}

static inline struct mount *last_slave(struct mount *p)
{
	return list_entry(p->mnt_slave_list.prev, struct mount, mnt_slave);
}

static inline struct mount *next_slave(struct mount *p)
{
	return list_entry(p->mnt_slave.next, struct mount, mnt_slave);
}

static bool peers(struct mount *m1, struct mount *m2)
{
	return m1->mnt_group_id == m2->mnt_group_id && m1->mnt_group_id;
}

static struct mount *get_peer_under_root(struct mount *mnt, struct mnt_namespace *ns, const struct path *root)
{
	struct mount *m = mnt;

	do {
		if (m->mnt_ns == ns && is_path_reachable(m, m->mnt.mnt_root, root))
			return m;
		m = next_peer(m);
	} while (m != mnt);
	return nullptr;
}

int get_dominating_id(struct mount *mnt, const struct path *root)
{
	for (struct mount *m = mnt->mnt_master; m; m = m->mnt_master) {
		struct mount *d = get_peer_under_root(m, mnt->mnt_ns, root);
		if (d)
			return d->mnt_group_id;
	}
	return 0;
}

static int do_make_slave(struct mount *mnt)
{
	struct mount *master, *slave_mnt;

	if (list_empty(&mnt->mnt_share)) {
		if (IS_MNT_SHARED(mnt)) {
			mnt_release_group_id(mnt);
			CLEAR_MNT_SHARED(mnt);
		}
		master = mnt->mnt_master;
		if (!master) {
			struct list_head *p = &mnt->mnt_slave_list;
			while (!list_empty(p)) {
				slave_mnt = list_first_entry(p, struct mount, mnt_slave);
				list_del_init(&slave_mnt->mnt_slave);
				slave_mnt->mnt_master = nullptr;
			}
			return 0;
		}
	} else {
		struct mount *m;
		// A peer with the same root is the best master; any peer will do.
		for (m = master = next_peer(mnt); m != mnt; m = next_peer(m)) {
			if (m->mnt.mnt_root == mnt->mnt.mnt_root) {
				master = m;
				break;
			}
		}
		list_del_init(&mnt->mnt_share);
		mnt->mnt_group_id = 0;
		CLEAR_MNT_SHARED(mnt);
	}
	list_for_each_entry(slave_mnt, &mnt->mnt_slave_list, mnt_slave)
		slave_mnt->mnt_master = master;
	list_move(&mnt->mnt_slave, &master->mnt_slave_list);
	list_splice(&mnt->mnt_slave_list, master->mnt_slave_list.prev);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	mnt->mnt_master = master;
	return 0;
}

void change_mnt_propagation(struct mount *mnt, int type)
{
	if ((unsigned long)type == MSF_SHARED) {
		mnt->mnt.mnt_flags &= ~MTF_UNBINDABLE;
		mnt->mnt.mnt_flags |= MTF_SHARED;
		return;
	}
	do_make_slave(mnt);
	if ((unsigned long)type != MSF_SLAVE) {
		list_del_init(&mnt->mnt_slave);
		mnt->mnt_master = nullptr;
		if ((unsigned long)type == MSF_UNBINDABLE)
			mnt->mnt.mnt_flags |= MTF_UNBINDABLE;
		else
			mnt->mnt.mnt_flags &= ~MTF_UNBINDABLE;
	}
}

// Depth-first walk of the propagation tree below origin.
static struct mount *propagation_next(struct mount *m, struct mount *origin)
{
	if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
		return first_slave(m);

	while (1) {
		struct mount *master = m->mnt_master;

		if (master == origin->mnt_master) {
			struct mount *next = next_peer(m);
			return (next == origin) ? nullptr : next;
		} else if (m->mnt_slave.next != &master->mnt_slave_list) {
			return next_slave(m);
		}
		m = master;
	}
}

static struct mount *skip_propagation_subtree(struct mount *m, struct mount *origin)
{
	(void)origin;
	if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
		return last_slave(m);
	return m;
}

static struct mount *next_group(struct mount *m, struct mount *origin)
{
	while (1) {
		while (1) {
			struct mount *next;
			if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
				return first_slave(m);
			next = next_peer(m);
			if (m->mnt_group_id == origin->mnt_group_id) {
				if (next == origin)
					return nullptr;
			} else if (m->mnt_slave.next != &next->mnt_slave) {
				break;
			}
			m = next;
		}
		// m is the last peer.
		while (1) {
			struct mount *master = m->mnt_master;
			if (m->mnt_slave.next != &master->mnt_slave_list)
				return next_slave(m);
			m = next_peer(master);
			if (master->mnt_group_id == origin->mnt_group_id)
				break;
			if (master->mnt_slave.next == &m->mnt_slave)
				break;
			m = master;
		}
		if (m == origin)
			return nullptr;
	}
}

// Working state of one propagate_mnt; serialised by namespace_sem.
struct propagation_ctx {
	struct mount *last_dest, *first_source, *last_source, *dest_master;
	struct mountpoint *mp;
	struct hlist_head *list;
};

static int propagate_one(struct propagation_ctx *c, struct mount *m)
{
	struct mount *child;
	int type;

	if (IS_MNT_NEW(m))
		return 0;
	if (!is_subdir(c->mp->m_dentry, m->mnt.mnt_root))
		return 0;
	if (peers(m, c->last_dest)) {
		type = CPF_MAKE_SHARED;
	} else {
		struct mount *n, *p;
		bool done;
		for (n = m;; n = p) {
			p = n->mnt_master;
			if (p == c->dest_master || IS_MNT_MARKED(p))
				break;
		}
		do {
			struct mount *parent = c->last_source->mnt_parent;
			if (peers(c->last_source, c->first_source))
				break;
			done = parent->mnt_master == p;
			if (done && peers(n, parent))
				break;
			c->last_source = c->last_source->mnt_master;
		} while (!done);

		type = CPF_SLAVE;
		// The copies on a slave peer group form a new peer group.
		if (IS_MNT_SHARED(m))
			type |= CPF_MAKE_SHARED;
	}

	child = copy_tree(c->last_source, c->last_source->mnt.mnt_root, type);
	if (IS_ERR(child))
		return (int)PTR_ERR(child);
	spin_lock(&mount_lock.lock);
	mnt_set_mountpoint(m, c->mp, child);
	if (m->mnt_master != c->dest_master)
		SET_MNT_MARK(m->mnt_master);
	spin_unlock(&mount_lock.lock);
	c->last_dest = m;
	c->last_source = child;
	hlist_add_head(&child->mnt_hash, c->list);
	return count_mounts(m->mnt_ns, child);
}

int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list)
{
	struct propagation_ctx c = {
		.last_dest = dest_mnt,
		.first_source = source_mnt,
		.last_source = source_mnt,
		.dest_master = dest_mnt->mnt_master,
		.mp = dest_mp,
		.list = tree_list,
	};
	struct mount *m, *n;
	int ret = 0;

	for (n = next_peer(dest_mnt); n != dest_mnt; n = next_peer(n)) {
		ret = propagate_one(&c, n);
		if (ret)
			goto out;
	}

	for (m = next_group(dest_mnt, dest_mnt); m; m = next_group(m, dest_mnt)) {
		n = m;
		do {
			ret = propagate_one(&c, n);
			if (ret)
				goto out;
			n = next_peer(n);
		} while (n != m);
	}
out:
	spin_lock(&mount_lock.lock);
	struct mount *child;
	hlist_for_each_entry(child, tree_list, mnt_hash) {
		m = child->mnt_parent;
		if (m->mnt_master != dest_mnt->mnt_master)
			CLEAR_MNT_MARK(m->mnt_master);
	}
	spin_unlock(&mount_lock.lock);
	return ret;
}

static struct mount *find_topper(struct mount *mnt)
{
	struct mount *child;

	if (!list_is_singular(&mnt->mnt_mounts))
		return nullptr;
	child = list_first_entry(&mnt->mnt_mounts, struct mount, mnt_child);
	if (child->mnt_mountpoint != mnt->mnt.mnt_root)
		return nullptr;
	return child;
}

static bool do_refcount_check(struct mount *mnt, int count)
{
	return mnt_get_count(mnt) > count;
}

int propagate_mount_busy(struct mount *mnt, int refcnt)
{
	struct mount *m, *child, *topper;
	struct mount *parent = mnt->mnt_parent;

	if (mnt == parent)
		return do_refcount_check(mnt, refcnt);

	if (!list_empty(&mnt->mnt_mounts) || do_refcount_check(mnt, refcnt))
		return 1;

	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		int count = 1;
		child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint);
		if (!child)
			continue;
		// A mount on the copy's own root is allowed for.
		topper = find_topper(child);
		if (topper)
			count += 1;
		else if (!list_empty(&child->mnt_mounts))
			continue;
		if (do_refcount_check(child, count))
			return 1;
	}
	return 0;
}

void propagate_mount_unlock(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m, *child;

	BUG_ON(parent == mnt);

	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint);
		if (child)
			child->mnt.mnt_flags &= ~MTF_LOCKED;
	}
}

static void umount_one(struct mount *mnt, struct list_head *to_umount)
{
	CLEAR_MNT_MARK(mnt);
	mnt->mnt.mnt_flags |= MTF_UMOUNT;
	list_del_init(&mnt->mnt_child);
	list_del_init(&mnt->mnt_umounting);
	list_move_tail(&mnt->mnt_list, to_umount);
}

static bool __propagate_umount(struct mount *mnt, struct list_head *to_umount, struct list_head *to_restore)
{
	bool progress = false;
	struct mount *child;

	if (mnt->mnt.mnt_flags & (MTF_UMOUNT | MTF_MARKED))
		goto out;

	list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
		if (child->mnt_mountpoint == mnt->mnt.mnt_root)
			continue;
		if (!list_empty(&child->mnt_umounting) && IS_MNT_MARKED(child))
			continue;
		// Something else is mounted on it: it must stay.
		goto children;
	}

	SET_MNT_MARK(mnt);
	progress = true;

	if (!IS_MNT_LOCKED(mnt)) {
		umount_one(mnt, to_umount);
	} else {
children:
		list_move_tail(&mnt->mnt_umounting, to_restore);
	}
out:
	return progress;
}

static void umount_list(struct list_head *to_umount, struct list_head *to_restore)
{
	struct mount *mnt, *child, *tmp;

	list_for_each_entry(mnt, to_umount, mnt_list) {
		list_for_each_entry_safe(child, tmp, &mnt->mnt_mounts, mnt_child) {
			if (child->mnt_mountpoint == mnt->mnt.mnt_root)
				list_move_tail(&child->mnt_umounting, to_restore);
			else
				umount_one(child, to_umount);
		}
	}
}

static void restore_mounts(struct list_head *to_restore)
{
	while (!list_empty(to_restore)) {
		struct mount *mnt, *parent;
		struct mountpoint *mp;

		mnt = list_first_entry(to_restore, struct mount, mnt_umounting);
		CLEAR_MNT_MARK(mnt);
		list_del_init(&mnt->mnt_umounting);

		mp = mnt->mnt_mp;
		parent = mnt->mnt_parent;
		while (parent->mnt.mnt_flags & MTF_UMOUNT) {
			mp = parent->mnt_mp;
			parent = parent->mnt_parent;
		}
		if (parent != mnt->mnt_parent)
			mnt_change_mountpoint(parent, mp, mnt);
	}
}

static void cleanup_umount_visitations(struct list_head *visited)
{
	while (!list_empty(visited)) {
		struct mount *mnt = list_first_entry(visited, struct mount, mnt_umounting);
		list_del_init(&mnt->mnt_umounting);
	}
}

int propagate_umount(struct list_head *list)
{
	struct mount *mnt;
	LIST_HEAD(to_restore);
	LIST_HEAD(to_umount);
	LIST_HEAD(visited);

	list_for_each_entry_reverse(mnt, list, mnt_list) {
		struct mount *parent = mnt->mnt_parent;
		struct mount *m;

		if (!list_empty(&mnt->mnt_umounting))
			continue;
		list_add_tail(&mnt->mnt_umounting, &visited);

		for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
			struct mount *child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint);
			if (!child)
				continue;

			if (!list_empty(&child->mnt_umounting)) {
				// Already visited: skip its slaves too.
				m = skip_propagation_subtree(m, parent);
				continue;
			} else if (child->mnt.mnt_flags & MTF_UMOUNT) {
				list_add_tail(&child->mnt_umounting, &visited);
				continue;
			}

			while (__propagate_umount(child, &to_umount, &to_restore)) {
				child = child->mnt_parent;
				if (list_empty(&child->mnt_umounting))
					break;
			}
		}
	}

	umount_list(&to_umount, &to_restore);
	restore_mounts(&to_restore);
	cleanup_umount_visitations(&visited);
	list_splice_tail(&to_umount, list);
	return 0;
}
