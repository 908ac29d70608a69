// The sysctl registry and the /proc/sys tree that shows it.
//
// Locking: sysctl_lock (spin lock, process context) guards every tree,
// every header counter and field, for all sets. Nothing sleeps under it:
// allocations drop it and look again afterwards, and a handler runs with
// its header's `used` count held instead. Header memory is freed after a
// grace period because lock-free dentry comparison reads it.
#include "internal.h"
#include "../internal.h"

#include <orvek/completion.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/init.h>
#include <orvek/kasprintf.h>
#include <orvek/stackdump.h>
#include <orvek/vsprintf.h>
#include <orvek/libfs.h>
#include <orvek/moduleparam.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/panic.h>
#include <orvek/poll.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/fs.h>

extern "C" {

// Largest request a handler buffer may serve: the largest single
// kernel allocation.
#define SYSCTL_MAX_BUFFER (4U << 20)
#define SYSCTL_PATH_MAX 4096

extern const struct dentry_operations proc_sys_dentry_operations;
extern const struct file_operations proc_sys_file_operations;
extern const struct inode_operations proc_sys_inode_operations;
extern const struct file_operations proc_sys_dir_file_operations;
extern const struct inode_operations proc_sys_dir_operations;

// An empty table: registered at a path it makes that directory
// permanently empty.
struct ctl_table sysctl_mount_point[] = {
	{},
};

static struct ctl_table root_table[] = {
	{.procname = "", .mode = S_IFDIR | 0555},
	{},
};

static DEFINE_SPINLOCK(sysctl_lock);

static struct ctl_table_root sysctl_table_root = {
	.default_set = {
		.is_seen = nullptr,
		.dir = {
			// Never removed: one registration and one count from the start.
			.header = {{{root_table, 0, 1, 1}},
				   nullptr,
				   root_table,
				   &sysctl_table_root,
				   &sysctl_table_root.default_set,
				   nullptr,
				   nullptr,
				   {nullptr}},
			.root = RB_ROOT,
		},
	},
	.lookup = nullptr,
	.set_ownership = nullptr,
	.permissions = nullptr,
};

static void drop_sysctl_table(struct ctl_table_header *header) __must_hold(&sysctl_lock);
static int sysctl_follow_link(struct ctl_table_header **phead, struct ctl_table **pentry);
static int insert_links(struct ctl_table_header *head) __must_hold(&sysctl_lock);
static void put_links(struct ctl_table_header *header) __must_hold(&sysctl_lock);

static unsigned int table_size(const struct ctl_table *table)
{
	unsigned int n = 0;

	for (; table && table->procname; table++)
		n++;
	return n;
}

static bool sysctl_is_perm_empty_ctl_header(const struct ctl_table_header *head)
{
	return head->ctl_table[0].child == sysctl_mount_point;
}

static void sysctl_set_perm_empty_ctl_header(struct ctl_table_header *head)
{
	head->ctl_table[0].child = sysctl_mount_point;
}

static void sysctl_clear_perm_empty_ctl_header(struct ctl_table_header *head)
{
	head->ctl_table[0].child = nullptr;
}

// Common prefix as unsigned bytes; equal prefixes: the shorter first.
static int namecmp(const char *name1, int len1, const char *name2, int len2)
{
	int cmp = memcmp(name1, name2, (size_t)min_t(int, len1, len2));
	if (cmp == 0)
		cmp = len1 - len2;
	return cmp;
}

// Called under sysctl_lock.
static struct ctl_table *find_entry(struct ctl_table_header **phead, struct ctl_dir *dir, const char *name,
				    int namelen)
{
	struct rb_node *node = dir->root.rb_node;

	while (node) {
		struct ctl_node *ctl_node = rb_entry(node, struct ctl_node, node);
		struct ctl_table_header *head = ctl_node->header;
		struct ctl_table *entry = &head->ctl_table[ctl_node - head->node];
		const char *procname = entry->procname;
		int cmp = namecmp(name, namelen, procname, (int)strlen(procname));

		if (cmp < 0)
			node = node->rb_left;
		else if (cmp > 0)
			node = node->rb_right;
		else {
			*phead = head;
			return entry;
		}
	}
	return nullptr;
}

static void sysctl_print_dir(struct ctl_dir *dir)
{
	if (dir->header.parent)
		sysctl_print_dir(dir->header.parent);
	pr_cont("%s/", dir->header.ctl_table[0].procname);
}

static int insert_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct rb_node *node = &head->node[entry - head->ctl_table].node;
	struct rb_node **p = &head->parent->root.rb_node;
	struct rb_node *parent = nullptr;
	const char *name = entry->procname;
	int namelen = (int)strlen(name);

	while (*p) {
		struct ctl_table_header *parent_head;
		struct ctl_table *parent_entry;
		struct ctl_node *parent_node;
		const char *parent_name;
		int cmp;

		parent = *p;
		parent_node = rb_entry(parent, struct ctl_node, node);
		parent_head = parent_node->header;
		parent_entry = &parent_head->ctl_table[parent_node - parent_head->node];
		parent_name = parent_entry->procname;

		cmp = namecmp(name, namelen, parent_name, (int)strlen(parent_name));
		if (cmp < 0)
			p = &(*p)->rb_left;
		else if (cmp > 0)
			p = &(*p)->rb_right;
		else {
			pr_err("sysctl duplicate entry: ");
			sysctl_print_dir(head->parent);
			pr_cont("%s\n", entry->procname);
			return -EEXIST;
		}
	}

	rb_link_node(node, parent, p);
	rb_insert_color(node, &head->parent->root);
	return 0;
}

static void erase_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct rb_node *node = &head->node[entry - head->ctl_table].node;

	rb_erase(node, &head->parent->root);
}

static void init_header(struct ctl_table_header *head, struct ctl_table_root *root, struct ctl_table_set *set,
			struct ctl_node *node, struct ctl_table *table)
{
	head->ctl_table = table;
	head->ctl_table_arg = table;
	head->used = 0;
	head->count = 1;
	head->nreg = 1;
	head->unregistering = nullptr;
	head->root = root;
	head->set = set;
	head->parent = nullptr;
	head->node = node;
	head->inodes.first = nullptr;
	if (node) {
		for (unsigned int i = 0; i < table_size(table); i++)
			node[i].header = head;
	}
}

static void erase_header(struct ctl_table_header *head)
{
	for (struct ctl_table *entry = head->ctl_table; entry->procname; entry++)
		erase_entry(head, entry);
}

static int insert_header(struct ctl_dir *dir, struct ctl_table_header *header) __must_hold(&sysctl_lock)
{
	struct ctl_table *entry;
	struct ctl_table_header *dir_h = &dir->header;
	int err;

	if (sysctl_is_perm_empty_ctl_header(dir_h))
		return -EROFS;

	if (header->ctl_table == sysctl_mount_point) {
		if (!RB_EMPTY_ROOT(&dir->root))
			return -EINVAL;
		sysctl_set_perm_empty_ctl_header(dir_h);
	}

	dir_h->nreg++;
	header->parent = dir;
	err = insert_links(header);
	if (err)
		goto fail_links;
	for (entry = header->ctl_table; entry->procname; entry++) {
		err = insert_entry(header, entry);
		if (err)
			goto fail;
	}
	return 0;
fail:
	// Only the entries this header inserted go out again.
	while (entry-- != header->ctl_table)
		erase_entry(header, entry);
	put_links(header);
fail_links:
	if (header->ctl_table == sysctl_mount_point)
		sysctl_clear_perm_empty_ctl_header(dir_h);
	header->parent = nullptr;
	drop_sysctl_table(dir_h);
	return err;
}

static int use_table(struct ctl_table_header *p) __must_hold(&sysctl_lock)
{
	if (unlikely(p->unregistering))
		return 0;
	p->used++;
	return 1;
}

static void unuse_table(struct ctl_table_header *p) __must_hold(&sysctl_lock)
{
	if (!--p->used)
		if (unlikely(p->unregistering))
			complete(p->unregistering);
}

static void proc_sys_invalidate_dcache(struct ctl_table_header *head)
{
	proc_invalidate_siblings_dcache(&head->inodes, &sysctl_lock);
}

// A marker for "unregistering, nobody waited": never dereferenced.
#define SYSCTL_UNREGISTERING_MARKER ((struct completion *)-1L)

static void start_unregistering(struct ctl_table_header *p) __must_hold(&sysctl_lock) __no_thread_safety_analysis
{
	if (unlikely(p->used)) {
		struct completion wait;

		init_completion(&wait);
		p->unregistering = &wait;
		spin_unlock(&sysctl_lock);
		wait_for_completion(&wait);
	} else {
		p->unregistering = SYSCTL_UNREGISTERING_MARKER;
		spin_unlock(&sysctl_lock);
	}
	// Later lookups, opens and listings fail on this header; the dentries
	// already made go away.
	proc_sys_invalidate_dcache(p);
	spin_lock(&sysctl_lock);
	erase_header(p);
}

static struct ctl_table_header *sysctl_head_grab(struct ctl_table_header *head)
{
	BUG_ON(!head);
	spin_lock(&sysctl_lock);
	if (!use_table(head))
		head = (struct ctl_table_header *)ERR_PTR(-ENOENT);
	spin_unlock(&sysctl_lock);
	return head;
}

static void sysctl_head_finish(struct ctl_table_header *head)
{
	if (!head)
		return;
	spin_lock(&sysctl_lock);
	unuse_table(head);
	spin_unlock(&sysctl_lock);
}

static struct ctl_table_set *lookup_header_set(struct ctl_table_root *root)
{
	struct ctl_table_set *set = &root->default_set;
	if (root->lookup)
		set = root->lookup(root);
	return set;
}

static struct ctl_table *lookup_entry(struct ctl_table_header **phead, struct ctl_dir *dir, const char *name,
				      int namelen)
{
	struct ctl_table_header *head;
	struct ctl_table *entry;

	spin_lock(&sysctl_lock);
	entry = find_entry(&head, dir, name, namelen);
	if (entry && use_table(head))
		*phead = head;
	else
		entry = nullptr;
	spin_unlock(&sysctl_lock);
	return entry;
}

static struct ctl_node *first_usable_entry(struct rb_node *node)
{
	struct ctl_node *ctl_node;

	for (; node; node = rb_next(node)) {
		ctl_node = rb_entry(node, struct ctl_node, node);
		if (use_table(ctl_node->header))
			return ctl_node;
	}
	return nullptr;
}

static void first_entry(struct ctl_dir *dir, struct ctl_table_header **phead, struct ctl_table **pentry)
{
	struct ctl_table_header *head = nullptr;
	struct ctl_table *entry = nullptr;
	struct ctl_node *ctl_node;

	spin_lock(&sysctl_lock);
	ctl_node = first_usable_entry(rb_first(&dir->root));
	spin_unlock(&sysctl_lock);
	if (ctl_node) {
		head = ctl_node->header;
		entry = &head->ctl_table[ctl_node - head->node];
	}
	*phead = head;
	*pentry = entry;
}

static void next_entry(struct ctl_table_header **phead, struct ctl_table **pentry)
{
	struct ctl_table_header *head = *phead;
	struct ctl_table *entry = *pentry;
	struct ctl_node *ctl_node = &head->node[entry - head->ctl_table];

	spin_lock(&sysctl_lock);
	unuse_table(head);
	ctl_node = first_usable_entry(rb_next(&ctl_node->node));
	spin_unlock(&sysctl_lock);
	head = nullptr;
	if (ctl_node) {
		head = ctl_node->header;
		entry = &head->ctl_table[ctl_node - head->node];
	}
	*phead = head;
	*pentry = entry;
}

// Owner bits for the global root uid, group bits for members of group 0,
// else the other bits; the inode's owner plays no part.
static int test_perm(int mode, int op)
{
	if (uid_eq(current_euid(), GLOBAL_ROOT_UID))
		mode >>= 6;
	else if (in_egroup_p(GLOBAL_ROOT_GID))
		mode >>= 3;
	if ((op & ~mode & (MAY_READ | MAY_WRITE | MAY_EXEC)) == 0)
		return 0;
	return -EACCES;
}

static int sysctl_perm(struct ctl_table_header *head, struct ctl_table *table, int op)
{
	struct ctl_table_root *root = head->root;
	int mode;

	if (root->permissions)
		mode = root->permissions(head, table);
	else
		mode = table->mode;
	return test_perm(mode, op);
}

static struct inode *proc_sys_make_inode(struct super_block *sb, struct ctl_table_header *head,
					 struct ctl_table *table)
{
	struct ctl_table_root *root = head->root;
	struct inode *inode;
	struct proc_inode *ei;

	inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);

	inode->i_ino = get_next_ino();
	ei = PROC_I(inode);

	spin_lock(&sysctl_lock);
	if (unlikely(head->unregistering)) {
		spin_unlock(&sysctl_lock);
		iput(inode);
		return (struct inode *)ERR_PTR(-ENOENT);
	}
	ei->sysctl = head;
	ei->sysctl_entry = table;
	hlist_add_head(&ei->sibling_inodes, &head->inodes);
	head->count++;
	spin_unlock(&sysctl_lock);

	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = table->mode;
	if (!S_ISDIR(table->mode)) {
		inode->i_mode |= S_IFREG;
		inode->i_op = &proc_sys_inode_operations;
		inode->i_fop = &proc_sys_file_operations;
	} else {
		inode->i_op = &proc_sys_dir_operations;
		inode->i_fop = &proc_sys_dir_file_operations;
		if (sysctl_is_perm_empty_ctl_header(head))
			make_empty_dir_inode(inode);
	}

	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	if (root->set_ownership)
		root->set_ownership(head, &inode->i_uid, &inode->i_gid);
	return inode;
}

static void free_head(struct rcu_head *rcu)
{
	struct ctl_table_header *head = container_of(rcu, struct ctl_table_header, rcu);
	kfree(head);
}

void proc_sys_evict_inode(struct inode *inode, struct ctl_table_header *head)
{
	spin_lock(&sysctl_lock);
	hlist_del_init(&PROC_I(inode)->sibling_inodes);
	if (!--head->count)
		call_rcu(&head->rcu, free_head);
	spin_unlock(&sysctl_lock);
}

static struct ctl_table_header *grab_header(struct inode *inode)
{
	struct ctl_table_header *head = PROC_I(inode)->sysctl;
	if (!head)
		head = &sysctl_table_root.default_set.dir.header;
	return sysctl_head_grab(head);
}

static struct dentry *proc_sys_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct ctl_table_header *head = grab_header(dir);
	struct ctl_table_header *h = nullptr;
	const struct qstr *name = &dentry->d_name;
	struct ctl_table *p;
	struct inode *inode;
	struct dentry *err = (struct dentry *)ERR_PTR(-ENOENT);
	struct ctl_dir *ctl_dir;
	int ret;

	(void)flags;
	if (IS_ERR(head))
		return (struct dentry *)ERR_CAST(head);

	ctl_dir = container_of(head, struct ctl_dir, header);

	p = lookup_entry(&h, ctl_dir, (const char *)name->name, (int)name->len);
	if (!p)
		goto out;

	if (S_ISLNK(p->mode)) {
		ret = sysctl_follow_link(&h, &p);
		err = (struct dentry *)ERR_PTR(ret);
		if (ret)
			goto out;
	}

	inode = proc_sys_make_inode(dir->i_sb, h ? h : head, p);
	if (IS_ERR(inode)) {
		err = (struct dentry *)ERR_CAST(inode);
		goto out;
	}

	d_set_d_op(dentry, &proc_sys_dentry_operations);
	err = proc_splice_alias(inode, dentry);

out:
	if (h)
		sysctl_head_finish(h);
	sysctl_head_finish(head);
	return err;
}

static ssize_t proc_sys_call_handler(struct kiocb *iocb, struct iov_iter *iter, int write)
{
	struct inode *inode = iocb->ki_filp->f_inode;
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	size_t count = iov_iter_count(iter);
	char *kbuf;
	ssize_t error;

	if (IS_ERR(head))
		return PTR_ERR(head);

	// Refused access at this point is -EPERM: the open already passed
	// the path-walk check, so the entry's rights changed since.
	error = -EPERM;
	if (sysctl_perm(head, table, write ? MAY_WRITE : MAY_READ))
		goto out;

	error = -EINVAL;
	if (!table->proc_handler)
		goto out;

	error = -ENOMEM;
	if (count >= SYSCTL_MAX_BUFFER)
		goto out;
	kbuf = (char *)kvzalloc(count + 1, GFP_KERNEL);
	if (!kbuf)
		goto out;

	if (write) {
		error = -EFAULT;
		if (copy_from_iter(kbuf, count, iter) != count) {
			iov_iter_revert(iter, count - iov_iter_count(iter));
			goto out_free_buf;
		}
		kbuf[count] = '\0';
	}

	// Cgroup sysctl programs (BPF runtime): none can be attached yet.

	error = table->proc_handler(table, write, kbuf, &count, &iocb->ki_pos);
	if (error)
		goto out_free_buf;

	if (!write) {
		error = -EFAULT;
		if (copy_to_iter(kbuf, count, iter) < count)
			goto out_free_buf;
	}
	error = (ssize_t)count;
out_free_buf:
	kvfree(kbuf);
out:
	sysctl_head_finish(head);
	return error;
}

static ssize_t proc_sys_read(struct kiocb *iocb, struct iov_iter *iter)
{
	return proc_sys_call_handler(iocb, iter, 0);
}

static ssize_t proc_sys_write(struct kiocb *iocb, struct iov_iter *iter)
{
	return proc_sys_call_handler(iocb, iter, 1);
}

static int proc_sys_open(struct inode *inode, struct file *filp)
{
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;

	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	if (table->poll)
		filp->private_data = (void *)(unsigned long)atomic_read(&table->poll->event);
	sysctl_head_finish(head);
	return 0;
}

static unsigned int proc_sys_poll(struct file *filp, poll_table *wait)
{
	struct inode *inode = filp->f_inode;
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	__poll_t ret = DEFAULT_POLLMASK;
	unsigned long event;

	if (IS_ERR(head))
		return EPOLLERR | EPOLLHUP;

	if (!table->proc_handler || !table->poll)
		goto out;

	event = (unsigned long)filp->private_data;
	poll_wait(filp, &table->poll->wait, wait);

	if (event != (unsigned long)atomic_read(&table->poll->event)) {
		filp->private_data = (void *)(unsigned long)atomic_read(&table->poll->event);
		ret = EPOLLIN | EPOLLRDNORM | EPOLLERR | EPOLLPRI;
	}
out:
	sysctl_head_finish(head);
	return ret;
}

void proc_sys_poll_notify(struct ctl_table_poll *poll)
{
	if (!poll)
		return;
	atomic_inc(&poll->event);
	wake_up_interruptible(&poll->wait);
}

static bool proc_sys_fill_cache(struct file *file, struct dir_context *ctx, struct ctl_table_header *head,
				struct ctl_table *table)
{
	struct dentry *child, *dir = file->f_path.dentry;
	struct inode *inode;
	struct qstr qname;
	u64 ino = 0;
	unsigned int type = 0;

	qname.name = (const unsigned char *)table->procname;
	qname.len = (u32)strlen(table->procname);
	qname.hash = full_name_hash(dir, (const char *)qname.name, qname.len);

	child = d_lookup(dir, &qname);
	if (!child) {
		child = d_alloc(dir, &qname);
		if (!child)
			return false;
		inode = proc_sys_make_inode(dir->d_sb, head, table);
		if (IS_ERR(inode)) {
			dput(child);
			return false;
		}
		d_set_d_op(child, &proc_sys_dentry_operations);
		proc_splice_alias(inode, child);
	}
	inode = child->d_inode;
	if (inode) {
		ino = inode->i_ino;
		type = inode->i_mode >> 12;
	}
	dput(child);
	return dir_emit(ctx, (const char *)qname.name, (int)qname.len, ino, type);
}

static bool proc_sys_link_fill_cache(struct file *file, struct dir_context *ctx, struct ctl_table_header *head,
				     struct ctl_table *table)
{
	bool ret = true;

	head = sysctl_head_grab(head);
	if (IS_ERR(head))
		return false;

	// A link that cannot be followed is skipped but keeps its position.
	if (sysctl_follow_link(&head, &table))
		goto out;

	ret = proc_sys_fill_cache(file, ctx, head, table);
out:
	sysctl_head_finish(head);
	return ret;
}

static int scan(struct ctl_table_header *head, struct ctl_table *table, unsigned long *pos, struct file *file,
		struct dir_context *ctx)
{
	bool res;

	if ((*pos)++ < (unsigned long)ctx->pos)
		return true;

	if (unlikely(S_ISLNK(table->mode)))
		res = proc_sys_link_fill_cache(file, ctx, head, table);
	else
		res = proc_sys_fill_cache(file, ctx, head, table);

	if (res)
		ctx->pos = (loff_t)*pos;
	return res;
}

static int proc_sys_readdir(struct file *file, struct dir_context *ctx)
{
	struct ctl_table_header *head = grab_header(file->f_inode);
	struct ctl_table_header *h = nullptr;
	struct ctl_table *entry;
	struct ctl_dir *ctl_dir;
	unsigned long pos;

	if (IS_ERR(head))
		return (int)PTR_ERR(head);

	ctl_dir = container_of(head, struct ctl_dir, header);

	if (!proc_dir_emit_dots(file, ctx))
		goto out;

	pos = 2;
	for (first_entry(ctl_dir, &h, &entry); h; next_entry(&h, &entry)) {
		if (!scan(h, entry, &pos, file, ctx)) {
			sysctl_head_finish(h);
			break;
		}
	}
out:
	sysctl_head_finish(head);
	return 0;
}

static int proc_sys_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	struct ctl_table_header *head;
	struct ctl_table *table;
	int error;

	(void)idmap;
	// Executing a sysctl file never makes sense.
	if ((mask & MAY_EXEC) && S_ISREG(inode->i_mode))
		return -EACCES;

	head = grab_header(inode);
	if (IS_ERR(head))
		return (int)PTR_ERR(head);

	table = PROC_I(inode)->sysctl_entry;
	if (!table)
		error = mask & MAY_WRITE ? -EACCES : 0;
	else
		error = sysctl_perm(head, table, mask & ~MAY_NONBLOCK);

	sysctl_head_finish(head);
	return error;
}

static int proc_sys_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = dentry->d_inode;

	if (attr->ia_valid & (IA_MODE | IA_UID | IA_GID))
		return -EPERM;
	setattr_copy(idmap, inode, attr);
	return 0;
}

static int proc_sys_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat,
			    u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;

	(void)idmap, (void)request_mask, (void)query_flags;
	if (IS_ERR(head))
		return (int)PTR_ERR(head);

	generic_fillattr(nullptr, inode, stat);
	if (table)
		stat->mode = (umode_t)((stat->mode & S_IFMT) | table->mode);

	sysctl_head_finish(head);
	return 0;
}

const struct file_operations proc_sys_file_operations = {
	.llseek = default_llseek,
	.read_iter = proc_sys_read,
	.write_iter = proc_sys_write,
	.poll = proc_sys_poll,
	.open = proc_sys_open,
};

const struct file_operations proc_sys_dir_file_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_sys_readdir,
};

const struct inode_operations proc_sys_inode_operations = {
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

const struct inode_operations proc_sys_dir_operations = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

static int proc_sys_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & PWF_RCU)
		return -ECHILD;
	return !PROC_I(dentry->d_inode)->sysctl->unregistering;
}

static int proc_sys_delete(const struct dentry *dentry)
{
	return !!PROC_I(dentry->d_inode)->sysctl->unregistering;
}

static int sysctl_is_seen(struct ctl_table_header *p)
{
	struct ctl_table_set *set = p->set;
	int res;

	spin_lock(&sysctl_lock);
	if (p->unregistering)
		res = 0;
	else if (!set->is_seen)
		res = 1;
	else
		res = set->is_seen(set);
	spin_unlock(&sysctl_lock);
	return res;
}

static int proc_sys_compare(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name)
{
	struct ctl_table_header *head;
	struct inode *inode;

	if (name->len != len)
		return 1;
	if (memcmp(name->name, str, len))
		return 1;
	if (dentry->d_flags & DF_IN_LOOKUP)
		return 0;
	inode = READ_ONCE(dentry->d_inode);
	if (!inode)
		return 1;
	head = READ_ONCE(PROC_I(inode)->sysctl);
	return !head || !sysctl_is_seen(head);
}

const struct dentry_operations proc_sys_dentry_operations = {
	.d_revalidate = proc_sys_revalidate,
	.d_compare = proc_sys_compare,
	.d_delete = proc_sys_delete,
};

static struct ctl_dir *find_subdir(struct ctl_dir *dir, const char *name, int namelen) __must_hold(&sysctl_lock)
{
	struct ctl_table_header *head;
	struct ctl_table *entry;

	entry = find_entry(&head, dir, name, namelen);
	if (!entry)
		return (struct ctl_dir *)ERR_PTR(-ENOENT);
	if (!S_ISDIR(entry->mode))
		return (struct ctl_dir *)ERR_PTR(-ENOTDIR);
	return container_of(head, struct ctl_dir, header);
}

static struct ctl_dir *new_dir(struct ctl_table_set *set, const char *name, int namelen)
{
	struct ctl_table *table;
	struct ctl_dir *new_d;
	struct ctl_node *node;
	char *new_name;

	new_d = (struct ctl_dir *)kzalloc(sizeof(*new_d) + sizeof(struct ctl_node) + sizeof(struct ctl_table) * 2 +
						  (size_t)namelen + 1,
					  GFP_KERNEL);
	if (!new_d)
		return nullptr;

	node = (struct ctl_node *)(new_d + 1);
	table = (struct ctl_table *)(node + 1);
	new_name = (char *)(table + 2);
	memcpy(new_name, name, (size_t)namelen);
	table[0].procname = new_name;
	table[0].mode = S_IFDIR | 0555;
	init_header(&new_d->header, set->dir.header.root, set, node, table);
	return new_d;
}

// Returns the subdirectory with a walk hold and releases the hold on dir.
static struct ctl_dir *get_subdir(struct ctl_dir *dir, const char *name, int namelen) __no_thread_safety_analysis
{
	struct ctl_table_set *set = dir->header.set;
	struct ctl_dir *subdir, *new_d = nullptr;
	int err;

	spin_lock(&sysctl_lock);
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;

	spin_unlock(&sysctl_lock);
	new_d = new_dir(set, name, namelen);
	spin_lock(&sysctl_lock);
	subdir = (struct ctl_dir *)ERR_PTR(-ENOMEM);
	if (!new_d)
		goto failed;

	// Another registrant may have added it while the lock was dropped.
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;

	err = insert_header(dir, &new_d->header);
	subdir = (struct ctl_dir *)ERR_PTR(err);
	if (err)
		goto failed;
	subdir = new_d;
found:
	subdir->header.nreg++;
failed:
	if (IS_ERR(subdir)) {
		pr_err("sysctl could not get directory: ");
		sysctl_print_dir(dir);
		pr_cont("%*.*s %ld\n", namelen, namelen, name, PTR_ERR(subdir));
	}
	drop_sysctl_table(&dir->header);
	if (new_d)
		drop_sysctl_table(&new_d->header);
	spin_unlock(&sysctl_lock);
	return subdir;
}

static struct ctl_dir *xlate_dir(struct ctl_table_set *set, struct ctl_dir *dir) __must_hold(&sysctl_lock)
{
	struct ctl_dir *parent;
	const char *procname;

	if (!dir->header.parent)
		return &set->dir;
	parent = xlate_dir(set, dir->header.parent);
	if (IS_ERR(parent))
		return parent;
	procname = dir->header.ctl_table[0].procname;
	return find_subdir(parent, procname, (int)strlen(procname));
}

static int sysctl_follow_link(struct ctl_table_header **phead, struct ctl_table **pentry)
{
	struct ctl_table_header *head;
	struct ctl_table_root *root;
	struct ctl_table_set *set;
	struct ctl_table *entry;
	struct ctl_dir *dir;
	int ret;

	spin_lock(&sysctl_lock);
	root = (struct ctl_table_root *)(*pentry)->data;
	set = lookup_header_set(root);
	dir = xlate_dir(set, (*phead)->parent);
	if (IS_ERR(dir)) {
		ret = (int)PTR_ERR(dir);
	} else {
		const char *procname = (*pentry)->procname;
		head = nullptr;
		entry = find_entry(&head, dir, procname, (int)strlen(procname));
		ret = -ENOENT;
		if (entry && use_table(head)) {
			unuse_table(*phead);
			*phead = head;
			*pentry = entry;
			ret = 0;
		}
	}
	spin_unlock(&sysctl_lock);
	return ret;
}

static int sysctl_err(const char *path, struct ctl_table *table, const char *fmt, ...) __printf(3, 4);
static int sysctl_err(const char *path, struct ctl_table *table, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_err("sysctl table check failed: %s/%s %pV\n", path, table->procname, &vaf);
	va_end(args);
	return -EINVAL;
}

static int sysctl_check_table_array(const char *path, struct ctl_table *table)
{
	int err = 0;

	if ((table->proc_handler == proc_douintvec) || (table->proc_handler == proc_douintvec_minmax)) {
		if (table->maxlen != sizeof(unsigned int))
			err |= sysctl_err(path, table, "array not allowed");
	}
	if (table->proc_handler == proc_dou8vec_minmax) {
		if (table->maxlen != sizeof(u8))
			err |= sysctl_err(path, table, "array not allowed");
	}
	return err;
}

static int sysctl_check_table(const char *path, struct ctl_table *table)
{
	int err = 0;

	for (; table->procname; table++) {
		if (table->child)
			err |= sysctl_err(path, table, "Not a file");

		if ((table->proc_handler == proc_dostring) || (table->proc_handler == proc_dointvec) ||
		    (table->proc_handler == proc_douintvec) || (table->proc_handler == proc_douintvec_minmax) ||
		    (table->proc_handler == proc_dointvec_minmax) || (table->proc_handler == proc_dou8vec_minmax) ||
		    (table->proc_handler == proc_dointvec_jiffies) ||
		    (table->proc_handler == proc_dointvec_userhz_jiffies) ||
		    (table->proc_handler == proc_dointvec_ms_jiffies) ||
		    (table->proc_handler == proc_doulongvec_minmax) ||
		    (table->proc_handler == proc_doulongvec_ms_jiffies_minmax)) {
			if (!table->data)
				err |= sysctl_err(path, table, "No data");
			if (!table->maxlen)
				err |= sysctl_err(path, table, "No maxlen");
			else
				err |= sysctl_check_table_array(path, table);
		}
		if (!table->proc_handler)
			err |= sysctl_err(path, table, "No proc_handler");
		if ((table->mode & (S_IRUGO | S_IWUGO)) != table->mode)
			err |= sysctl_err(path, table, "bogus .mode 0%o", table->mode);
	}
	return err;
}

static struct ctl_table_header *new_links(struct ctl_dir *dir, struct ctl_table *table,
					  struct ctl_table_root *link_root)
{
	struct ctl_table *link_table, *entry, *link;
	struct ctl_table_header *links;
	struct ctl_node *node;
	char *link_name;
	int nr_entries = 0, name_bytes = 0;

	for (entry = table; entry->procname; entry++) {
		nr_entries++;
		name_bytes += (int)strlen(entry->procname) + 1;
	}

	links = (struct ctl_table_header *)kzalloc(sizeof(struct ctl_table_header) +
							   sizeof(struct ctl_node) * (size_t)nr_entries +
							   sizeof(struct ctl_table) * (size_t)(nr_entries + 1) +
							   (size_t)name_bytes,
						   GFP_KERNEL);
	if (!links)
		return nullptr;

	node = (struct ctl_node *)(links + 1);
	link_table = (struct ctl_table *)(node + nr_entries);
	link_name = (char *)&link_table[nr_entries + 1];

	for (link = link_table, entry = table; entry->procname; link++, entry++) {
		int len = (int)strlen(entry->procname) + 1;
		memcpy(link_name, entry->procname, (size_t)len);
		link->procname = link_name;
		link->mode = S_IFLNK | 0777;
		link->data = link_root;
		link_name += len;
	}
	init_header(links, dir->header.root, dir->header.set, node, link_table);
	links->nreg = nr_entries;
	return links;
}

static bool get_links(struct ctl_dir *dir, struct ctl_table *table, struct ctl_table_root *link_root)
	__must_hold(&sysctl_lock)
{
	struct ctl_table_header *head;
	struct ctl_table *entry, *link;

	for (entry = table; entry->procname; entry++) {
		const char *procname = entry->procname;
		link = find_entry(&head, dir, procname, (int)strlen(procname));
		if (!link)
			return false;
		if (S_ISDIR(link->mode) && S_ISDIR(entry->mode))
			continue;
		if (S_ISLNK(link->mode) && (link->data == link_root))
			continue;
		return false;
	}

	// All present: take one registration per entry.
	for (entry = table; entry->procname; entry++) {
		const char *procname = entry->procname;
		link = find_entry(&head, dir, procname, (int)strlen(procname));
		head->nreg++;
	}
	return true;
}

static int insert_links(struct ctl_table_header *head)
{
	struct ctl_table_set *root_set = &sysctl_table_root.default_set;
	struct ctl_dir *core_parent;
	struct ctl_table_header *links;
	int err;

	if (head->set == root_set)
		return 0;

	core_parent = xlate_dir(root_set, head->parent);
	if (IS_ERR(core_parent))
		return 0;

	if (get_links(core_parent, head->ctl_table, head->root))
		return 0;

	core_parent->header.nreg++;
	spin_unlock(&sysctl_lock);

	links = new_links(core_parent, head->ctl_table, head->root);

	spin_lock(&sysctl_lock);
	err = -ENOMEM;
	if (!links)
		goto out;

	err = 0;
	if (get_links(core_parent, head->ctl_table, head->root)) {
		kfree(links);
		goto out;
	}

	err = insert_header(core_parent, links);
	if (err)
		kfree(links);
out:
	drop_sysctl_table(&core_parent->header);
	return err;
}

struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path,
						 struct ctl_table *table)
{
	struct ctl_table_root *root = set->dir.header.root;
	struct ctl_table_header *header;
	const char *name, *nextname;
	struct ctl_dir *dir;
	unsigned int nr_entries = table_size(table);
	struct ctl_node *node;

	header = (struct ctl_table_header *)kzalloc(sizeof(struct ctl_table_header) +
							    sizeof(struct ctl_node) * nr_entries,
						    GFP_KERNEL_ACCOUNT);
	if (!header)
		return nullptr;

	node = (struct ctl_node *)(header + 1);
	init_header(header, root, set, node, table);
	if (sysctl_check_table(path, table))
		goto fail;

	spin_lock(&sysctl_lock);
	dir = &set->dir;
	// The walk hold on the set's root directory.
	dir->header.nreg++;
	spin_unlock(&sysctl_lock);

	for (name = path; name; name = nextname) {
		int namelen;

		nextname = strchr(name, '/');
		if (nextname) {
			namelen = (int)(nextname - name);
			nextname++;
		} else {
			namelen = (int)strlen(name);
		}
		if (namelen == 0)
			continue;

		dir = get_subdir(dir, name, namelen);
		if (IS_ERR(dir))
			goto fail;
	}

	spin_lock(&sysctl_lock);
	if (insert_header(dir, header))
		goto fail_put_dir_locked;

	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
	return header;

fail_put_dir_locked:
	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
fail:
	kfree(header);
	dump_stack();
	return nullptr;
}

struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	return __register_sysctl_table(&sysctl_table_root.default_set, path, table);
}

struct ctl_table_header *register_sysctl_mount_point(const char *path)
{
	return register_sysctl(path, sysctl_mount_point);
}

void __init __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name)
{
	struct ctl_table_header *hdr = register_sysctl(path, table);

	if (unlikely(!hdr))
		pr_err("failed when register_sysctl %s to %s\n", table_name, path);
}

static char *append_path(const char *path, char *pos, const char *name)
{
	int namelen = (int)strlen(name);

	if (((pos - path) + namelen + 2) >= SYSCTL_PATH_MAX)
		return nullptr;
	memcpy(pos, name, (size_t)namelen);
	pos[namelen] = '/';
	pos[namelen + 1] = '\0';
	return pos + namelen + 1;
}

static int count_subheaders(struct ctl_table *table)
{
	int has_files = 0;
	int nr_subheaders = 0;
	struct ctl_table *entry;

	if (!table || !table->procname)
		return 1;

	for (entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_subheaders += count_subheaders(entry->child);
		else
			has_files = 1;
	}
	return nr_subheaders + has_files;
}

static int register_leaf_sysctl_tables(const char *path, char *pos, struct ctl_table_header ***subheader,
				       struct ctl_table_set *set, struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = nullptr;
	struct ctl_table *entry, *files;
	int nr_files = 0;
	int nr_dirs = 0;
	int err = -ENOMEM;

	for (entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_dirs++;
		else
			nr_files++;
	}

	files = table;
	// A table mixing files and directories registers a copy of its files.
	if (nr_dirs && nr_files) {
		struct ctl_table *new_entry;

		files = (struct ctl_table *)kcalloc((size_t)nr_files + 1, sizeof(struct ctl_table), GFP_KERNEL);
		if (!files)
			goto out;

		ctl_table_arg = files;
		for (new_entry = files, entry = table; entry->procname; entry++) {
			if (entry->child)
				continue;
			*new_entry = *entry;
			new_entry++;
		}
	}

	if (nr_files || !nr_dirs) {
		struct ctl_table_header *header;

		header = __register_sysctl_table(set, path, files);
		if (!header) {
			kfree(ctl_table_arg);
			goto out;
		}
		header->ctl_table_arg = ctl_table_arg;
		**subheader = header;
		(*subheader)++;
	}

	for (entry = table; entry->procname; entry++) {
		char *child_pos;

		if (!entry->child)
			continue;

		err = -ENAMETOOLONG;
		child_pos = append_path(path, pos, entry->procname);
		if (!child_pos)
			goto out;

		err = register_leaf_sysctl_tables(path, child_pos, subheader, set, entry->child);
		pos[0] = '\0';
		if (err)
			goto out;
	}
	err = 0;
out:
	return err;
}

struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set, const struct ctl_path *path,
						 struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = table;
	int nr_subheaders = count_subheaders(table);
	struct ctl_table_header *header = nullptr, **subheaders, **subheader;
	const struct ctl_path *component;
	char *new_path, *pos;

	pos = new_path = (char *)kmalloc(SYSCTL_PATH_MAX, GFP_KERNEL);
	if (!new_path)
		return nullptr;

	pos[0] = '\0';
	for (component = path; component->procname; component++) {
		pos = append_path(new_path, pos, component->procname);
		if (!pos)
			goto out;
	}
	while (table->procname && table->child && !table[1].procname) {
		pos = append_path(new_path, pos, table->procname);
		if (!pos)
			goto out;
		table = table->child;
	}
	if (nr_subheaders == 1) {
		header = __register_sysctl_table(set, new_path, table);
		if (header)
			header->ctl_table_arg = ctl_table_arg;
	} else {
		header = (struct ctl_table_header *)kzalloc(
			sizeof(*header) + sizeof(*subheaders) * (size_t)nr_subheaders, GFP_KERNEL);
		if (!header)
			goto out;

		subheaders = (struct ctl_table_header **)(header + 1);
		subheader = subheaders;
		header->ctl_table_arg = ctl_table_arg;

		if (register_leaf_sysctl_tables(new_path, pos, &subheader, set, table))
			goto err_register_leaves;
	}

out:
	kfree(new_path);
	return header;

err_register_leaves:
	while (subheader > subheaders) {
		struct ctl_table_header *subh = *(--subheader);
		struct ctl_table *copy = subh->ctl_table_arg;
		unregister_sysctl_table(subh);
		kfree(copy);
	}
	kfree(header);
	header = nullptr;
	goto out;
}

struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path, struct ctl_table *table)
{
	return __register_sysctl_paths(&sysctl_table_root.default_set, path, table);
}

struct ctl_table_header *register_sysctl_table(struct ctl_table *table)
{
	static const struct ctl_path null_path[] = {{}};

	return register_sysctl_paths(null_path, table);
}

int __register_sysctl_base(struct ctl_table *base_table)
{
	register_sysctl_table(base_table);
	return 0;
}

static void put_links(struct ctl_table_header *header)
{
	struct ctl_table_set *root_set = &sysctl_table_root.default_set;
	struct ctl_table_root *root = header->root;
	struct ctl_dir *parent = header->parent;
	struct ctl_dir *core_parent;
	struct ctl_table *entry;

	if (header->set == root_set)
		return;

	core_parent = xlate_dir(root_set, parent);
	if (IS_ERR(core_parent))
		return;

	for (entry = header->ctl_table; entry->procname; entry++) {
		struct ctl_table_header *link_head;
		struct ctl_table *link;
		const char *name = entry->procname;

		link = find_entry(&link_head, core_parent, name, (int)strlen(name));
		if (link && ((S_ISDIR(link->mode) && S_ISDIR(entry->mode)) ||
			     (S_ISLNK(link->mode) && (link->data == root)))) {
			drop_sysctl_table(link_head);
		} else {
			pr_err("sysctl link missing during unregister: ");
			sysctl_print_dir(parent);
			pr_cont("%s\n", name);
		}
	}
}

static void drop_sysctl_table(struct ctl_table_header *header)
{
	struct ctl_dir *parent = header->parent;

	if (--header->nreg)
		return;

	if (parent) {
		put_links(header);
		start_unregistering(header);
	}

	if (!--header->count)
		call_rcu(&header->rcu, free_head);

	if (parent)
		drop_sysctl_table(&parent->header);
}

void unregister_sysctl_table(struct ctl_table_header *header)
{
	int nr_subheaders;

	might_sleep();
	if (header == nullptr)
		return;

	nr_subheaders = count_subheaders(header->ctl_table_arg);
	if (unlikely(nr_subheaders > 1)) {
		struct ctl_table_header **subheaders;
		int i;

		subheaders = (struct ctl_table_header **)(header + 1);
		for (i = nr_subheaders - 1; i >= 0; i--) {
			struct ctl_table_header *subh = subheaders[i];
			struct ctl_table *table = subh->ctl_table_arg;
			unregister_sysctl_table(subh);
			kfree(table);
		}
		kfree(header);
		return;
	}

	spin_lock(&sysctl_lock);
	drop_sysctl_table(header);
	spin_unlock(&sysctl_lock);
}

void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root, int (*is_seen)(struct ctl_table_set *))
{
	memset(set, 0, sizeof(*set));
	set->is_seen = is_seen;
	init_header(&set->dir.header, root, set, nullptr, root_table);
}

void retire_sysctl_set(struct ctl_table_set *set)
{
	WARN_ON(!RB_EMPTY_ROOT(&set->dir.root));
}

int __init proc_sys_init(void)
{
	struct proc_dir_entry *proc_sys_root;

	proc_sys_root = proc_mkdir("sys", nullptr);
	if (!proc_sys_root)
		return -ENOMEM;
	proc_sys_root->proc_iops = &proc_sys_dir_operations;
	proc_sys_root->proc_dir_ops = &proc_sys_dir_file_operations;
	proc_sys_root->nlink = 0;

	return sysctl_init_bases();
}

struct sysctl_alias {
	const char *kernel_param;
	const char *sysctl_param;
};

// Boot parameters that stand for sysctl settings, applied with them.
static const struct sysctl_alias sysctl_aliases[] = {
	{"hardlockup_all_cpu_backtrace", "kernel.hardlockup_all_cpu_backtrace"},
	{"hung_task_panic", "kernel.hung_task_panic"},
	{"numa_zonelist_order", "vm.numa_zonelist_order"},
	{"softlockup_all_cpu_backtrace", "kernel.softlockup_all_cpu_backtrace"},
	{},
};

static const char *sysctl_find_alias(char *param)
{
	const struct sysctl_alias *alias;

	for (alias = &sysctl_aliases[0]; alias->kernel_param != nullptr; alias++) {
		if (strcmp(alias->kernel_param, param) == 0)
			return alias->sysctl_param;
	}
	return nullptr;
}

bool sysctl_is_alias(char *param)
{
	return sysctl_find_alias(param) != nullptr;
}

static int process_sysctl_arg(char *param, char *val, const char *unused, void *arg)
{
	char *path;
	struct vfsmount **proc_mnt = (struct vfsmount **)arg;
	struct file_system_type *proc_fs_type;
	struct file *file;
	int len;
	int err;
	loff_t pos = 0;
	ssize_t wret;

	(void)unused;
	if (strncmp(param, "sysctl", sizeof("sysctl") - 1) == 0) {
		param += sizeof("sysctl") - 1;
		if (param[0] != '/' && param[0] != '.')
			return 0;
		param++;
	} else {
		param = (char *)sysctl_find_alias(param);
		if (!param)
			return 0;
	}

	if (!val)
		return -EINVAL;
	len = (int)strlen(val);
	if (len == 0)
		return -EINVAL;

	// A private proc instance serves all settings of this boot.
	if (!*proc_mnt) {
		proc_fs_type = get_fs_type("proc");
		if (!proc_fs_type) {
			pr_err("Failed to find procfs to set sysctl from command line\n");
			return 0;
		}
		*proc_mnt = kern_mount(proc_fs_type);
		put_filesystem(proc_fs_type);
		if (IS_ERR(*proc_mnt)) {
			pr_err("Failed to mount procfs to set sysctl from command line\n");
			*proc_mnt = nullptr;
			return 0;
		}
	}

	path = kasprintf(GFP_KERNEL, "sys/%s", param);
	if (!path)
		panic("%s: Failed to allocate path for %s\n", __func__, param);
	strreplace(path, '.', '/');

	{
		struct path root = {.mnt = *proc_mnt, .dentry = (*proc_mnt)->mnt_root};
		file = file_open_root(&root, path, O_WRONLY, 0);
	}
	if (IS_ERR(file)) {
		err = (int)PTR_ERR(file);
		if (err == -ENOENT)
			pr_err("Failed to set sysctl parameter '%s=%s': parameter not found\n", param, val);
		else if (err == -EACCES)
			pr_err("Failed to set sysctl parameter '%s=%s': permission denied (read-only?)\n", param,
			       val);
		else
			pr_err("Error %pe opening proc file to set sysctl parameter '%s=%s'\n", file, param, val);
		goto out;
	}
	wret = kernel_write(file, val, (size_t)len, &pos);
	if (wret < 0) {
		err = (int)wret;
		if (err == -EINVAL)
			pr_err("Failed to set sysctl parameter '%s=%s': invalid value\n", param, val);
		else
			pr_err("Error %pe writing to proc file to set sysctl parameter '%s=%s'\n", ERR_PTR(err),
			       param, val);
	} else if (wret != len) {
		pr_err("Wrote only %zd bytes of %d writing to proc file %s to set sysctl parameter '%s=%s\n", wret,
		       len, path, param, val);
	}

	err = filp_close(file, nullptr);
	if (err)
		pr_err("Error %pe closing proc file to set sysctl parameter '%s=%s\n", ERR_PTR(err), param, val);
out:
	kfree(path);
	return 0;
}

void do_sysctl_args(void)
{
	char *command_line;
	struct vfsmount *proc_mnt = nullptr;

	command_line = kstrdup(saved_command_line, GFP_KERNEL);
	if (!command_line)
		panic("%s: Failed to allocate copy of command line\n", __func__);

	parse_args("Setting sysctl args", command_line, nullptr, 0, -1, -1, &proc_mnt, process_sysctl_arg);

	if (proc_mnt)
		kern_unmount(proc_mnt);

	kfree(command_line);
}

} // extern "C"
