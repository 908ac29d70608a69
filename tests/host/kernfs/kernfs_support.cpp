// Test-only lower layer of the kernfs node tree: the reader-writer
// semaphore on a host shared mutex, the waits the tree's removal uses, and
// doubles of the kernfs code that needs the VFS (attributes, open files).
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "kernfs_support.h"

#include <orvek/radix-tree.h>
#include <orvek/rwsem.h>
#include <orvek/slab.h>
#include <orvek/sysctl.h>
#include <orvek/timekeeping.h>
#include <orvek/wait.h>

#include "../../../fs/kernfs/kernfs-internal.h"

namespace {
std::mutex sems_lock;
std::map<const void *, std::unique_ptr<std::shared_mutex>> sems;

std::shared_mutex &sem_of(const struct rw_semaphore *sem)
{
	std::lock_guard<std::mutex> g(sems_lock);
	auto &m = sems[sem];
	if (!m)
		m = std::make_unique<std::shared_mutex>();
	return *m;
}
} // namespace

extern "C" {
void __init_rwsem(struct rw_semaphore *sem, const char *, struct lock_class_key *)
{
	sem_of(sem);
}
void down_read(struct rw_semaphore *sem)
{
	sem_of(sem).lock_shared();
}
void up_read(struct rw_semaphore *sem)
{
	sem_of(sem).unlock_shared();
}
void down_write(struct rw_semaphore *sem)
{
	sem_of(sem).lock();
}
void up_write(struct rw_semaphore *sem)
{
	sem_of(sem).unlock();
}

// Waiters poll their condition between yields (see the shared stand-in).
void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	prepare_to_wait_event(wq_head, wq_entry, state);
}
int autoremove_wake_function(struct wait_queue_entry *, unsigned, int, void *)
{
	return 1;
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	ts->tv_sec = 1;
	ts->tv_nsec = 0;
}

int security_kernfs_init_security(struct kernfs_node *, struct kernfs_node *)
{
	return 0;
}

// No file is ever opened here.
bool kernfs_should_drain_open_files(struct kernfs_node *)
{
	return false;
}
void kernfs_drain_open_files(struct kernfs_node *)
{
}

struct kernfs_iattrs *kernfs_iattrs_noalloc(struct kernfs_node *kn)
{
	return kn->iattr;
}
void kernfs_free_iattrs(struct kernfs_iattrs *attrs)
{
	delete attrs;
}
int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	if (!kn->iattr)
		kn->iattr = new kernfs_iattrs{};
	if (iattr->ia_valid & IA_UID)
		kn->iattr->ia_uid = iattr->ia_vfsuid;
	if (iattr->ia_valid & IA_GID)
		kn->iattr->ia_gid = iattr->ia_vfsgid;
	return 0;
}

// Ids map one to one; -1 is the invalid id.
kuid_t make_kuid(struct user_namespace *, uid_t uid)
{
	return KUIDT_INIT(uid);
}
kgid_t make_kgid(struct user_namespace *, gid_t gid)
{
	return KGIDT_INIT(gid);
}

// The devpts sysctl table refers to these; no test reads it.
const int sysctl_vals[10] = {};
int proc_dointvec(const struct ctl_table *, int, void *, size_t *, loff_t *)
{
	return -EINVAL;
}
int proc_dointvec_minmax(const struct ctl_table *, int, void *, size_t *, loff_t *)
{
	return -EINVAL;
}

// The inode operations of link nodes; never called without the VFS.
int kernfs_iop_setattr(struct mnt_idmap *, struct dentry *, struct iattr *)
{
	return -EINVAL;
}
int kernfs_iop_getattr(struct mnt_idmap *, const struct path *, struct kstat *, u32, unsigned int)
{
	return -EINVAL;
}
int kernfs_iop_permission(struct mnt_idmap *, struct inode *, int)
{
	return -EINVAL;
}
}

void kt::init_caches()
{
	static std::once_flag once;
	std::call_once(once, [] {
		radix_tree_init();
		kernfs_node_cache = kmem_cache_create("kernfs_node_cache", sizeof(struct kernfs_node), 0, 0, nullptr);
	});
}

kt::tree::tree(unsigned int flags)
{
	init_caches();
	root = kernfs_create_root(nullptr, flags, nullptr);
	kn = kernfs_root_to_node(root);
}

kt::tree::~tree()
{
	kernfs_destroy_root(root);
	// The id allocator's per-CPU preload stock of every thread's CPU.
	for (unsigned int cpu = 0; cpu < 8; cpu++)
		radix_tree_cpu_dead(cpu);
}

struct kernfs_node *kt::tree::dir(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *d = kernfs_create_dir_ns(parent, name, 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, nullptr, ns);
	return IS_ERR(d) ? nullptr : d;
}

struct kernfs_node *kt::tree::file(struct kernfs_node *parent, const char *name)
{
	// A plain node of file type: the open-file side is not under test.
	struct kernfs_node *f = kernfs_new_node(parent, name, 0100644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, KERNFS_FILE);
	if (!f)
		return nullptr;
	if (kernfs_add_one(f)) {
		kernfs_put(f);
		return nullptr;
	}
	return f;
}
