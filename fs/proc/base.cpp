// Per-process directories: /proc/N and /proc/N/task/T, resolved against the
// live process table on every lookup and listing. Each directory's names
// come from a fixed table; every operation looks the task up afresh from
// the inode's pid and fails when it is gone.
//
// Locking: a pid's lock guards its list of proc inodes; task and pid
// lookups run under RCU and take a task reference before sleeping.
#include "internal.h"
#include "../internal.h"

#include <orvek/capability.h>
#include <orvek/kallsyms.h>
#include <orvek/security.h>
#include <orvek/stacktrace.h>
#include <orvek/syscall_info.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/libfs.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs_struct.h>
#include <orvek/init.h>
#include <orvek/mm.h>
#include <orvek/sched/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/posix-timers.h>
#include <orvek/printk.h>
#include <orvek/ptrace.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/coredump.h>
#include <orvek/sched/signal.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>
#include <orvek/gfp.h>
#include <orvek/hexdump.h>
#include <orvek/kstrtox.h>
#include <orvek/libfs.h>
#include <orvek/mutex.h>
#include <uapi/orvek/capability.h>
#include <uapi/orvek/sched.h>
#include <uapi/orvek/limits.h>
#include <uapi/orvek/resource.h>
#include <uapi/orvek/sigevent.h>

extern "C" {

// 258 plus the largest pid limit: the end of a /proc listing.
#define PROC_ROOT_PID_BASE 256
#define TGID_OFFSET (PROC_ROOT_PID_BASE + 2)
#define PROC_ROOT_END (TGID_OFFSET + PID_MAX_LIMIT)

#ifndef S_ISUID
#define S_ISUID 04000
#define S_ISGID 02000
#endif

static unsigned int pid_entry_nlink_tgid;


// The command name, copied under the task lock.
static void proc_get_task_comm(char *buf, struct task_struct *tsk)
{
	task_lock(tsk);
	strscpy(buf, tsk->comm, TASK_COMM_LEN);
	task_unlock(tsk);
}
static unsigned int pid_entry_nlink_tid;

struct task_struct *get_proc_task(const struct inode *inode)
{
	return get_pid_task(proc_pid(inode), PIDTYPE_PID);
}

static struct pid_namespace *proc_pid_ns(struct super_block *sb)
{
	return proc_sb_info(sb)->pid_ns;
}

static pid_t task_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(task, type, ns);
}

void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid)
{
	const struct cred *cred;
	kuid_t uid;
	kgid_t gid;

	if (unlikely(task->flags & PF_KTHREAD)) {
		*ruid = GLOBAL_ROOT_UID;
		*rgid = GLOBAL_ROOT_GID;
		return;
	}

	rcu_read_lock();
	cred = __task_cred(task);
	uid = cred->euid;
	gid = cred->egid;
	rcu_read_unlock();

	// Files of a process that is not dumpable by its user belong to
	// root, so a set-id program's data stays away from its invoker.
	if (mode != (S_IFDIR | 0555)) {
		struct mm_struct *mm;

		task_lock(task);
		mm = task->mm;
		if (mm) {
			if (get_dumpable(mm) != SUID_DUMP_USER) {
				struct user_namespace *user_ns = mm->user_ns;

				uid = make_kuid(user_ns, 0);
				if (!uid_valid(uid))
					uid = GLOBAL_ROOT_UID;
				gid = make_kgid(user_ns, 0);
				if (!gid_valid(gid))
					gid = GLOBAL_ROOT_GID;
			}
		} else {
			uid = GLOBAL_ROOT_UID;
			gid = GLOBAL_ROOT_GID;
		}
		task_unlock(task);
	}
	*ruid = uid;
	*rgid = gid;
}

int proc_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = dentry->d_inode;

	if (attr->ia_valid & IA_MODE)
		return -EPERM;
	setattr_copy(idmap, inode, attr);
	return 0;
}

const struct inode_operations proc_def_inode_operations = {
	.setattr = proc_setattr,
};

struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode)
{
	struct inode *inode;
	struct proc_inode *ei;
	struct pid *pid;

	inode = new_inode(sb);
	if (!inode)
		return nullptr;

	ei = PROC_I(inode);
	inode->i_mode = mode;
	inode->i_ino = get_next_ino();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_op = &proc_def_inode_operations;

	pid = get_task_pid(task, PIDTYPE_PID);
	if (!pid) {
		iput(inode);
		return nullptr;
	}
	ei->pid = pid;
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	return inode;
}

static void pid_list_add(struct inode *inode)
{
	struct proc_inode *ei = PROC_I(inode);
	struct pid *pid = ei->pid;

	spin_lock(&pid->lock);
	hlist_add_head(&ei->sibling_inodes, &pid->inodes);
	spin_unlock(&pid->lock);
}

void proc_pid_evict_inode(struct proc_inode *ei)
{
	struct pid *pid = ei->pid;

	if (S_ISDIR(ei->vfs_inode.i_mode)) {
		spin_lock(&pid->lock);
		hlist_del_init(&ei->sibling_inodes);
		spin_unlock(&pid->lock);
	}
	put_pid(pid);
}

void proc_flush_pid(struct pid *pid)
{
	proc_invalidate_siblings_dcache(&pid->inodes, &pid->lock);
}

void pid_update_inode(struct task_struct *task, struct inode *inode)
{
	task_dump_owner(task, inode->i_mode, &inode->i_uid, &inode->i_gid);
	inode->i_mode &= ~(S_ISUID | S_ISGID);
}

static bool has_pid_permissions(struct proc_fs_info *fs_info, struct task_struct *task, enum proc_hidepid hide_pid_min)
{
	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE)
		return ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS);
	if (fs_info->hide_pid < hide_pid_min)
		return true;
	if (in_group_p(fs_info->pid_gid))
		return true;
	return ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS);
}

static int proc_pid_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	struct proc_fs_info *fs_info = proc_sb_info(inode->i_sb);
	struct task_struct *task;
	bool has_perms;

	task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	has_perms = has_pid_permissions(fs_info, task, HIDEPID_NO_ACCESS);
	put_task_struct(task);

	if (!has_perms) {
		if (fs_info->hide_pid == HIDEPID_INVISIBLE)
			return -ENOENT;
		return -EPERM;
	}
	return generic_permission(idmap, inode, mask);
}

int pid_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;
	struct proc_fs_info *fs_info = proc_sb_info(inode->i_sb);
	struct task_struct *task;

	(void)idmap, (void)request_mask, (void)query_flags;
	generic_fillattr(nullptr, inode, stat);

	stat->uid = GLOBAL_ROOT_UID;
	stat->gid = GLOBAL_ROOT_GID;
	rcu_read_lock();
	task = pid_task(proc_pid(inode), PIDTYPE_PID);
	if (task) {
		if (!has_pid_permissions(fs_info, task, HIDEPID_INVISIBLE)) {
			rcu_read_unlock();
			return -ENOENT;
		}
		task_dump_owner(task, inode->i_mode, &stat->uid, &stat->gid);
	}
	rcu_read_unlock();
	return 0;
}

int pid_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct inode *inode;
	struct task_struct *task;
	int ret = 0;

	(void)flags;
	rcu_read_lock();
	inode = READ_ONCE(dentry->d_inode);
	if (!inode)
		goto out;
	task = pid_task(proc_pid(inode), PIDTYPE_PID);
	if (task) {
		pid_update_inode(task, inode);
		ret = 1;
	}
out:
	rcu_read_unlock();
	return ret;
}

static bool proc_inode_is_dead(struct inode *inode)
{
	return !proc_pid(inode)->tasks[PIDTYPE_PID].first;
}

int pid_delete_dentry(const struct dentry *dentry)
{
	return proc_inode_is_dead(dentry->d_inode);
}

const struct dentry_operations pid_dentry_operations = {
	.d_revalidate = pid_revalidate,
	.d_delete = pid_delete_dentry,
};

bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr)
{
	struct dentry *child, *dir = file->f_path.dentry;
	struct qstr qname = QSTR_INIT(name, len);
	struct inode *inode;
	unsigned int type = 0;
	u64 ino = 1;

	qname.hash = full_name_hash(dir, name, len);
	child = d_lookup(dir, &qname);
	if (!child) {
		child = d_alloc(dir, &qname);
		if (!child)
			goto end_instantiate;
		struct dentry *res = instantiate(child, task, ptr);
		if (res) {
			dput(child);
			if (IS_ERR(res))
				goto end_instantiate;
			child = res;
		}
	}
	inode = child->d_inode;
	if (inode) {
		ino = inode->i_ino;
		type = inode->i_mode >> 12;
	}
	dput(child);
end_instantiate:
	return dir_emit(ctx, name, (int)len, ino, type);
}

// ---- one-show files ----

static int proc_single_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct pid_namespace *ns = proc_pid_ns(inode->i_sb);
	struct pid *pid = proc_pid(inode);
	struct task_struct *task;
	int ret;

	(void)v;
	task = get_pid_task(pid, PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	ret = PROC_I(inode)->op.proc_show(m, ns, pid, task);
	put_task_struct(task);
	return ret;
}

static int proc_single_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, proc_single_show, inode);
}

static const struct file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};

// ---- cmdline ----

static ssize_t get_mm_proctitle(struct mm_struct *mm, char __user *buf, size_t count, unsigned long pos,
				unsigned long arg_start)
{
	char *page;
	int ret, got;

	if (pos >= PAGE_SIZE)
		return 0;
	page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ret = 0;
	got = access_remote_vm(mm, arg_start, page, PAGE_SIZE, FOLL_ANON);
	if (got > 0) {
		int len = (int)strnlen(page, (size_t)got);

		// Include the NUL character when it was found.
		if (len < got)
			len++;
		if ((unsigned long)len > pos) {
			len -= (int)pos;
			if ((size_t)len > count)
				len = (int)count;
			len -= (int)copy_to_user(buf, page + pos, (size_t)len);
			if (!len)
				len = -EFAULT;
			ret = len;
		}
	}
	free_page((unsigned long)page);
	return ret;
}

static ssize_t get_mm_cmdline(struct mm_struct *mm, char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long pos, len;
	char *page, c;

	if (!mm->env_end)
		return 0;

	spin_lock(&mm->arg_lock);
	arg_start = mm->arg_start;
	arg_end = mm->arg_end;
	env_start = mm->env_start;
	env_end = mm->env_end;
	spin_unlock(&mm->arg_lock);

	if (arg_start >= arg_end)
		return 0;

	// Arguments directly followed by the environment may run into it
	// when the process rewrote its title.
	if (env_start != arg_end || env_end < env_start)
		env_start = env_end = arg_end;
	len = env_end - arg_start;

	pos = (unsigned long)*ppos;
	if (pos >= len)
		return 0;
	if (count > len - pos)
		count = len - pos;
	if (!count)
		return 0;

	if (access_remote_vm(mm, arg_end - 1, &c, 1, FOLL_ANON) == 1 && c)
		return get_mm_proctitle(mm, buf, count, pos, arg_start);

	page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;

	len = 0;
	while (count) {
		int got;
		size_t size = min_t(size_t, PAGE_SIZE, count);
		unsigned long addr = arg_start + pos;

		// Never beyond the arguments in this branch.
		if (addr >= arg_end)
			break;
		if (size > arg_end - addr)
			size = arg_end - addr;
		got = access_remote_vm(mm, addr, page, (int)size, FOLL_ANON);
		if (got <= 0)
			break;
		got -= (int)copy_to_user(buf, page, (size_t)got);
		if (unlikely(!got)) {
			if (!len)
				len = (unsigned long)-EFAULT;
			break;
		}
		pos += (unsigned long)got;
		buf += got;
		len += (unsigned long)got;
		count -= (size_t)got;
	}

	free_page((unsigned long)page);
	return (ssize_t)len;
}

static ssize_t proc_pid_cmdline_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct task_struct *tsk;
	struct mm_struct *mm;
	ssize_t ret;

	tsk = get_proc_task(file->f_inode);
	if (!tsk)
		return -ESRCH;
	mm = get_task_mm(tsk);
	put_task_struct(tsk);
	if (!mm)
		return 0;
	ret = get_mm_cmdline(mm, buf, count, pos);
	mmput(mm);
	if (ret > 0)
		*pos += ret;
	return ret;
}

static const struct file_operations proc_pid_cmdline_ops = {
	.llseek = generic_file_llseek,
	.read = proc_pid_cmdline_read,
};

// ---- address-space files: environ and auxv ----

// The task's address space when the caller may inspect it in mode; the
// caller's own needs no check. Under the exec-update lock, so that an
// exec cannot change the answer between the check and the pin.
static struct mm_struct *proc_mm_access(struct task_struct *task, unsigned int mode)
{
	struct mm_struct *mm;
	int err;

	err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return (struct mm_struct *)ERR_PTR(err);
	mm = get_task_mm(task);
	if (mm && mm != current->mm && !ptrace_may_access(task, mode)) {
		mmput(mm);
		mm = (struct mm_struct *)ERR_PTR(-EACCES);
	}
	up_read(&task->signal->exec_update_lock);
	return mm;
}

struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode)
{
	struct task_struct *task = get_proc_task(inode);
	struct mm_struct *mm = nullptr;

	if (task) {
		mm = proc_mm_access(task, mode | PTRACE_MODE_FSCREDS);
		put_task_struct(task);
		if (!IS_ERR_OR_NULL(mm)) {
			// Pin the structure but not its contents.
			mmgrab(mm);
			mmput(mm);
		}
	}
	return mm;
}

static int __mem_open(struct inode *inode, struct file *file, unsigned int mode)
{
	struct mm_struct *mm = proc_mem_open(inode, mode);

	if (IS_ERR(mm))
		return (int)PTR_ERR(mm);
	file->private_data = mm;
	return 0;
}

static int mem_release(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;

	(void)inode;
	if (mm)
		mmdrop(mm);
	return 0;
}

static int environ_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

static ssize_t environ_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	char *page;
	unsigned long src = (unsigned long)*ppos;
	ssize_t ret = 0;
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long env_start, env_end;

	if (!mm || !mm->env_end)
		return 0;
	page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	if (!mmget_not_zero(mm))
		goto free;

	spin_lock(&mm->arg_lock);
	env_start = mm->env_start;
	env_end = mm->env_end;
	spin_unlock(&mm->arg_lock);

	while (count > 0) {
		size_t this_len, max_len;
		int retval;

		if (src >= (env_end - env_start))
			break;
		this_len = env_end - (env_start + src);
		max_len = min_t(size_t, PAGE_SIZE, count);
		this_len = min(max_len, this_len);

		retval = access_remote_vm(mm, env_start + src, page, (int)this_len, FOLL_ANON);
		if (retval <= 0) {
			if (!ret)
				ret = retval;
			break;
		}
		if (copy_to_user(buf, page, (size_t)retval)) {
			ret = -EFAULT;
			break;
		}
		ret += retval;
		src += (unsigned long)retval;
		buf += retval;
		count -= (size_t)retval;
	}
	*ppos = (loff_t)src;
	mmput(mm);
free:
	free_page((unsigned long)page);
	return ret;
}

static const struct file_operations proc_environ_operations = {
	.llseek = generic_file_llseek,
	.read = environ_read,
	.open = environ_open,
	.release = mem_release,
};

static int auxv_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

static ssize_t auxv_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned int nwords = 0;

	if (!mm)
		return 0;
	// Pairs up to and including the first whose type word is 0.
	do {
		nwords += 2;
	} while (nwords < ARRAY_SIZE(mm->saved_auxv) && mm->saved_auxv[nwords - 2] != 0);
	return simple_read_from_buffer(buf, count, ppos, mm->saved_auxv, nwords * sizeof(mm->saved_auxv[0]));
}

static const struct file_operations proc_auxv_operations = {
	.llseek = generic_file_llseek,
	.read = auxv_read,
	.open = auxv_open,
	.release = mem_release,
};

// ---- mem ----

// Whether writes through /proc/N/mem may override page protections.
enum proc_mem_force {
	PROC_MEM_FORCE_ALWAYS,
	PROC_MEM_FORCE_PTRACE,
	PROC_MEM_FORCE_NEVER
};

// Set once by the boot option, before any process runs.
static enum proc_mem_force proc_mem_force_override = PROC_MEM_FORCE_ALWAYS;

static int __init early_proc_mem_force_override(char *buf)
{
	if (!buf)
		return -EINVAL;
	if (!strcmp(buf, "never"))
		proc_mem_force_override = PROC_MEM_FORCE_NEVER;
	else if (!strcmp(buf, "ptrace"))
		proc_mem_force_override = PROC_MEM_FORCE_PTRACE;
	else
		proc_mem_force_override = PROC_MEM_FORCE_ALWAYS;
	return 0;
}
early_param("proc_mem.force_override", early_proc_mem_force_override);

// "ptrace": only the target's tracer, working on the address space it
// opened, may override protections.
static bool proc_mem_foll_force(struct file *file, struct mm_struct *mm)
{
	struct task_struct *task;
	bool ptrace_active = false;

	switch (proc_mem_force_override) {
	case PROC_MEM_FORCE_NEVER:
		return false;
	case PROC_MEM_FORCE_PTRACE:
		task = get_proc_task(file->f_inode);
		if (task) {
			rcu_read_lock();
			ptrace_active = (task->ptrace & PT_PTRACED) && task->mm == mm &&
					rcu_dereference(task->parent) == current;
			rcu_read_unlock();
			put_task_struct(task);
		}
		return ptrace_active;
	default:
		return true;
	}
}

static ssize_t mem_rw(struct file *file, char __user *buf, size_t count, loff_t *ppos, int write)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long addr = (unsigned long)*ppos;
	ssize_t copied = 0;
	unsigned int flags;
	char *page;

	if (!mm)
		return 0;
	page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	if (!mmget_not_zero(mm))
		goto free;

	flags = write ? FOLL_WRITE : 0;
	if (proc_mem_foll_force(file, mm))
		flags |= FOLL_FORCE;

	while (count > 0) {
		size_t this_len = min_t(size_t, count, PAGE_SIZE);
		int n;

		if (write && copy_from_user(page, buf, this_len)) {
			copied = -EFAULT;
			break;
		}
		n = access_remote_vm(mm, addr, page, (int)this_len, flags);
		if (n <= 0) {
			if (!copied)
				copied = -EIO;
			break;
		}
		if (!write && copy_to_user(buf, page, (size_t)n)) {
			copied = -EFAULT;
			break;
		}
		buf += n;
		addr += (unsigned long)n;
		copied += n;
		count -= (size_t)n;
	}
	*ppos = (loff_t)addr;
	mmput(mm);
free:
	free_page((unsigned long)page);
	return copied;
}

static ssize_t mem_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, buf, count, ppos, 0);
}

static ssize_t mem_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, (char __user *)buf, count, ppos, 1);
}

// Any position is accepted so that the whole address range is reachable.
static loff_t mem_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case 0:
		file->f_pos = offset;
		break;
	case 1:
		file->f_pos = (loff_t)((u64)file->f_pos + (u64)offset);
		break;
	default:
		return -EINVAL;
	}
	return file->f_pos;
}

static int mem_open(struct inode *inode, struct file *file)
{
	int ret = __mem_open(inode, file, PTRACE_MODE_ATTACH);

	if (!ret)
		file->f_mode |= FM_NEG_OFFSETS;
	return ret;
}

static const struct file_operations proc_mem_operations = {
	.llseek = mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.open = mem_open,
	.release = mem_release,
};

// ---- trace-locked one-show files: personality, wchan, io ----

static int lock_trace(struct task_struct *task)
{
	int err = down_read_killable(&task->signal->exec_update_lock);

	if (err)
		return err;
	if (!ptrace_may_access(task, PTRACE_MODE_ATTACH | PTRACE_MODE_FSCREDS)) {
		up_read(&task->signal->exec_update_lock);
		return -EPERM;
	}
	return 0;
}

static void unlock_trace(struct task_struct *task)
{
	up_read(&task->signal->exec_update_lock);
}

static int proc_pid_personality(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
				struct task_struct *task)
{
	int err = lock_trace(task);

	(void)ns, (void)pid;
	if (!err) {
		seq_printf(m, "%08x\n", task->personality);
		unlock_trace(task);
	}
	return err;
}

static int proc_pid_wchan(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	int err;

	(void)ns, (void)pid;
	err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return err;
	// The wait channel of a sleeping task (the scheduler's wait-channel
	// query) is not kept here: every task shows the "0" form.
	seq_putc(m, '0');
	up_read(&task->signal->exec_update_lock);
	return 0;
}

static int proc_pid_syscall(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct syscall_info info;
	u64 *args = info.data.args;
	int err;

	(void)ns, (void)pid;
	err = lock_trace(task);
	if (err)
		return err;
	if (task_current_syscall(task, &info))
		seq_puts(m, "running\n");
	else if (info.data.nr < 0)
		seq_printf(m, "%d 0x%llx 0x%llx\n", info.data.nr, (unsigned long long)info.sp,
			   (unsigned long long)info.data.instruction_pointer);
	else
		seq_printf(m, "%d 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx\n", info.data.nr,
			   (unsigned long long)args[0], (unsigned long long)args[1], (unsigned long long)args[2],
			   (unsigned long long)args[3], (unsigned long long)args[4], (unsigned long long)args[5],
			   (unsigned long long)info.sp, (unsigned long long)info.data.instruction_pointer);
	unlock_trace(task);
	return 0;
}

#define MAX_STACK_TRACE_DEPTH 64

// The address field is always 0: kernel addresses are not shown.
static int proc_pid_stack(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	unsigned long *entries;
	char *sym;
	int err;

	(void)ns, (void)pid;
	// The opener's privilege counts, not the reader's: a descriptor passed
	// to a privileged process does not widen what it shows.
	if (security_capable(m->file->f_cred, &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE))
		return -EACCES;
	entries = (unsigned long *)kmalloc_array(MAX_STACK_TRACE_DEPTH, sizeof(*entries), GFP_KERNEL);
	sym = (char *)kmalloc(KSYM_SYMBOL_LEN, GFP_KERNEL);
	if (!entries || !sym) {
		kfree(entries);
		kfree(sym);
		return -ENOMEM;
	}
	err = lock_trace(task);
	if (!err) {
		unsigned int nr = stack_trace_save_tsk(task, entries, MAX_STACK_TRACE_DEPTH, 0);

		for (unsigned int i = 0; i < nr; i++) {
			sprint_backtrace(sym, entries[i]);
			seq_printf(m, "[<0>] %s\n", sym);
		}
		unlock_trace(task);
	}
	kfree(sym);
	kfree(entries);
	return err;
}

static int do_io_accounting(struct task_struct *task, struct seq_file *m, int whole)
{
	struct task_io_accounting acct = task->ioac;
	unsigned long flags;
	int result;

	result = down_read_killable(&task->signal->exec_update_lock);
	if (result)
		return result;
	if (!ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)) {
		result = -EACCES;
		goto out_unlock;
	}
	if (whole && lock_task_sighand(task, &flags)) {
		struct task_struct *t;

		// Dead threads' counters are not kept per group here; the
		// live threads are summed.
		for_each_thread(task, t) {
			if (t == task)
				continue;
			acct.rchar += t->ioac.rchar;
			acct.wchar += t->ioac.wchar;
			acct.syscr += t->ioac.syscr;
			acct.syscw += t->ioac.syscw;
		}
		unlock_task_sighand(task, &flags);
	}
	// Storage byte counts (block-layer accounting) are not kept: 0.
	seq_printf(m,
		   "rchar: %llu\nwchar: %llu\nsyscr: %llu\nsyscw: %llu\nread_bytes: %llu\nwrite_bytes: %llu\n"
		   "cancelled_write_bytes: %llu\n",
		   (unsigned long long)acct.rchar, (unsigned long long)acct.wchar, (unsigned long long)acct.syscr,
		   (unsigned long long)acct.syscw, 0ULL, 0ULL, 0ULL);
	result = 0;
out_unlock:
	up_read(&task->signal->exec_update_lock);
	return result;
}

static int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
				  struct task_struct *task)
{
	(void)ns, (void)pid;
	return do_io_accounting(task, m, 0);
}

static int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
				   struct task_struct *task)
{
	(void)ns, (void)pid;
	return do_io_accounting(task, m, 1);
}

// ---- limits ----

struct limit_names {
	const char *name;
	const char *unit;
};

static const struct limit_names lnames[RLIM_NLIMITS] = {
	[RLIMIT_CPU] = {"Max cpu time", "seconds"},
	[RLIMIT_FSIZE] = {"Max file size", "bytes"},
	[RLIMIT_DATA] = {"Max data size", "bytes"},
	[RLIMIT_STACK] = {"Max stack size", "bytes"},
	[RLIMIT_CORE] = {"Max core file size", "bytes"},
	[RLIMIT_RSS] = {"Max resident set", "bytes"},
	[RLIMIT_NPROC] = {"Max processes", "processes"},
	[RLIMIT_NOFILE] = {"Max open files", "files"},
	[RLIMIT_MEMLOCK] = {"Max locked memory", "bytes"},
	[RLIMIT_AS] = {"Max address space", "bytes"},
	[RLIMIT_LOCKS] = {"Max file locks", "locks"},
	[RLIMIT_SIGPENDING] = {"Max pending signals", "signals"},
	[RLIMIT_MSGQUEUE] = {"Max msgqueue size", "bytes"},
	[RLIMIT_NICE] = {"Max nice priority", nullptr},
	[RLIMIT_RTPRIO] = {"Max realtime priority", nullptr},
	[RLIMIT_RTTIME] = {"Max realtime timeout", "us"},
};

static int proc_pid_limits(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct rlimit rlim[RLIM_NLIMITS];
	unsigned long flags;

	(void)ns, (void)pid;
	if (!lock_task_sighand(task, &flags))
		return 0;
	memcpy(rlim, task->signal->rlim, sizeof(struct rlimit) * RLIM_NLIMITS);
	unlock_task_sighand(task, &flags);

	seq_puts(m, "Limit                     Soft Limit           Hard Limit           Units     \n");
	for (unsigned int i = 0; i < RLIM_NLIMITS; i++) {
		if (rlim[i].rlim_cur == RLIM_INFINITY)
			seq_printf(m, "%-25s %-20s ", lnames[i].name, "unlimited");
		else
			seq_printf(m, "%-25s %-20lu ", lnames[i].name, rlim[i].rlim_cur);

		if (rlim[i].rlim_max == RLIM_INFINITY)
			seq_printf(m, "%-20s ", "unlimited");
		else
			seq_printf(m, "%-20lu ", rlim[i].rlim_max);

		if (lnames[i].unit)
			seq_printf(m, "%-10s\n", lnames[i].unit);
		else
			seq_putc(m, '\n');
	}
	return 0;
}

// ---- cwd, root and exe ----

static int proc_cwd_link(struct dentry *dentry, struct path *path, struct task_struct *task)
{
	int result = -ENOENT;

	(void)dentry;
	task_lock(task);
	if (task->fs) {
		get_fs_pwd(task->fs, path);
		result = 0;
	}
	task_unlock(task);
	return result;
}

static int proc_root_link(struct dentry *dentry, struct path *path, struct task_struct *task)
{
	int result = -ENOENT;

	(void)dentry;
	task_lock(task);
	if (task->fs) {
		get_fs_root(task->fs, path);
		result = 0;
	}
	task_unlock(task);
	return result;
}

// The executable of the task's address space, referenced, or NULL.
static struct file *proc_task_exe_file(struct task_struct *task)
{
	struct file *exe_file = nullptr;
	struct mm_struct *mm;

	task_lock(task);
	mm = task->mm;
	if (mm && !(task->flags & PF_KTHREAD)) {
		rcu_read_lock();
		exe_file = READ_ONCE(mm->exe_file);
		if (exe_file && !atomic_long_inc_not_zero(&exe_file->f_count))
			exe_file = nullptr;
		rcu_read_unlock();
	}
	task_unlock(task);
	return exe_file;
}

static int proc_exe_link(struct dentry *dentry, struct path *exe_path, struct task_struct *task)
{
	struct file *exe_file;

	(void)dentry;
	exe_file = proc_task_exe_file(task);
	if (!exe_file)
		return -ENOENT;
	*exe_path = exe_file->f_path;
	path_get(&exe_file->f_path);
	fput(exe_file);
	return 0;
}

static int call_proc_get_link(struct dentry *dentry, struct inode *inode, struct path *path)
{
	struct task_struct *task;
	int error;

	task = get_proc_task(inode);
	if (!task)
		return -ENOENT;
	error = down_read_killable(&task->signal->exec_update_lock);
	if (error)
		goto out;
	error = -EACCES;
	if (ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS))
		error = PROC_I(inode)->op.proc_get_link(dentry, path, task);
	up_read(&task->signal->exec_update_lock);
out:
	put_task_struct(task);
	return error;
}

// A per-process link moves the walk to the object itself (nd_jump_link):
// what it names may be deleted, or have no name the caller could walk.
static const char *proc_pid_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct path path;
	int error;

	(void)done;
	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	error = call_proc_get_link(dentry, inode, &path);
	if (!error)
		error = nd_jump_link(&path);
	return error ? (const char *)ERR_PTR(error) : nullptr;
}

static int proc_pid_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = dentry->d_inode;
	struct path path;
	char *tmp, *pathname;
	int len, error;

	error = call_proc_get_link(dentry, inode, &path);
	if (error)
		return error;
	tmp = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!tmp) {
		path_put(&path);
		return -ENOMEM;
	}
	pathname = d_path(&path, tmp, PATH_MAX);
	path_put(&path);
	len = (int)PTR_ERR(pathname);
	if (!IS_ERR(pathname)) {
		len = (int)(tmp + PATH_MAX - 1 - pathname);
		if (len > buflen)
			len = buflen;
		if (copy_to_user(buffer, pathname, (size_t)len))
			len = -EFAULT;
	}
	kfree(tmp);
	return len;
}

const struct inode_operations proc_pid_link_inode_operations = {
	.get_link = proc_pid_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

// ---- map_files ----

// "start-end" in lowercase hexadecimal without leading zeros, nothing
// after it; 0 or -EINVAL.
static int dname_to_vma_addr(struct dentry *dentry, unsigned long *start, unsigned long *end)
{
	const char *str = (const char *)dentry->d_name.name;
	const char *stop = str + dentry->d_name.len;
	unsigned long *parts[2] = {start, end};

	for (int i = 0; i < 2; i++) {
		unsigned long v = 0;
		const char *first = str;

		if (str == stop)
			return -EINVAL;
		// "0" stands alone: no leading zeros.
		if (*str == '0' && str + 1 != stop && str[1] != '-')
			return -EINVAL;
		while (str != stop && *str != '-') {
			int d = hex_to_bin(*str);

			if (d < 0 || (*str >= 'A' && *str <= 'F'))
				return -EINVAL;
			if (v > (~0UL >> 4))
				return -EINVAL;
			v = (v << 4) | (unsigned long)d;
			str++;
		}
		if (str == first)
			return -EINVAL;
		*parts[i] = v;
		if (i == 0) {
			if (str == stop)
				return -EINVAL;
			str++;
		}
	}
	return str == stop ? 0 : -EINVAL;
}

// The task's address space when the caller may read it: -ESRCH without
// one, -EACCES when not permitted.
static struct mm_struct *map_files_mm(struct task_struct *task)
{
	struct mm_struct *mm = proc_mm_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS);

	return mm ? mm : (struct mm_struct *)ERR_PTR(-ESRCH);
}

static struct vm_area_struct *find_exact_file_vma(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct vm_area_struct *vma = find_vma(mm, start);

	if (vma && vma->vm_start == start && vma->vm_end == end && vma->vm_file)
		return vma;
	return nullptr;
}

static int map_files_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	unsigned long vm_start, vm_end;
	bool exact_vma_exists = false;
	struct mm_struct *mm;
	struct task_struct *task;
	struct inode *inode;
	int status = 0;

	if (flags & PWF_RCU)
		return -ECHILD;
	inode = dentry->d_inode;
	task = get_proc_task(inode);
	if (!task)
		return 0;
	mm = map_files_mm(task);
	if (IS_ERR(mm))
		goto out;
	if (!dname_to_vma_addr(dentry, &vm_start, &vm_end)) {
		if (!mmap_read_lock_killable(mm)) {
			exact_vma_exists = find_exact_file_vma(mm, vm_start, vm_end) != nullptr;
			mmap_read_unlock(mm);
		}
	}
	mmput(mm);
	if (exact_vma_exists) {
		task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
		status = 1;
	}
out:
	put_task_struct(task);
	return status;
}

static const struct dentry_operations tid_map_files_dentry_operations = {
	.d_revalidate = map_files_d_revalidate,
	.d_delete = pid_delete_dentry,
};

static int map_files_get_link(struct dentry *dentry, struct path *path, struct task_struct *task)
{
	unsigned long vm_start, vm_end;
	struct vm_area_struct *vma;
	struct mm_struct *mm;
	int rc;

	mm = get_task_mm(task);
	if (!mm)
		return -ENOENT;
	rc = dname_to_vma_addr(dentry, &vm_start, &vm_end);
	if (rc)
		goto out_mmput;
	rc = mmap_read_lock_killable(mm);
	if (rc)
		goto out_mmput;
	rc = -ENOENT;
	vma = find_exact_file_vma(mm, vm_start, vm_end);
	if (vma) {
		// The file a stacked mount shows for the mapping, when it has one.
		struct file *shown = vma->vm_prfile ? vma->vm_prfile : vma->vm_file;

		*path = shown->f_path;
		path_get(path);
		rc = 0;
	}
	mmap_read_unlock(mm);
out_mmput:
	mmput(mm);
	return rc;
}

// Following a map_files link opens the mapped file without any access
// check on the file itself, so it is kept to checkpoint-restore tools
// and administrators; readlink needs no capability.
static const char *proc_map_files_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	if (!capable(CAP_CHECKPOINT_RESTORE) && !capable(CAP_SYS_ADMIN))
		return (const char *)ERR_PTR(-EPERM);
	return proc_pid_get_link(dentry, inode, done);
}

static const struct inode_operations proc_map_files_link_inode_operations = {
	.get_link = proc_map_files_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

static struct dentry *proc_map_files_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	fmode_t mode = (fmode_t)(unsigned long)ptr;
	struct proc_inode *ei;
	struct inode *inode;

	inode = proc_pid_make_inode(dentry->d_sb, task,
				    (umode_t)(S_IFLNK | ((mode & FM_READ) ? S_IRUSR : 0) | ((mode & FM_WRITE) ? S_IWUSR : 0)));
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	ei = PROC_I(inode);
	ei->op.proc_get_link = map_files_get_link;
	inode->i_op = &proc_map_files_link_inode_operations;
	inode->i_size = 64;
	d_set_d_op(dentry, &tid_map_files_dentry_operations);
	return proc_splice_alias(inode, dentry);
}

static struct dentry *proc_map_files_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	unsigned long vm_start, vm_end;
	struct vm_area_struct *vma;
	struct task_struct *task;
	struct dentry *result;
	struct mm_struct *mm;

	(void)flags;
	result = (struct dentry *)ERR_PTR(-ENOENT);
	task = get_proc_task(dir);
	if (!task)
		goto out;
	if (dname_to_vma_addr(dentry, &vm_start, &vm_end))
		goto out_put_task;
	mm = map_files_mm(task);
	if (IS_ERR(mm)) {
		result = (struct dentry *)mm;
		goto out_put_task;
	}
	result = (struct dentry *)ERR_PTR(-EINTR);
	if (mmap_read_lock_killable(mm))
		goto out_put_mm;
	result = (struct dentry *)ERR_PTR(-ENOENT);
	vma = find_exact_file_vma(mm, vm_start, vm_end);
	if (vma)
		result = proc_map_files_instantiate(dentry, task, (void *)(unsigned long)vma->vm_file->f_mode);
	mmap_read_unlock(mm);
out_put_mm:
	mmput(mm);
out_put_task:
	put_task_struct(task);
out:
	return result;
}

static const struct inode_operations proc_map_files_inode_operations = {
	.lookup = proc_map_files_lookup,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

struct map_files_info {
	unsigned long start;
	unsigned long end;
	fmode_t mode;
};

static int proc_map_files_readdir(struct file *file, struct dir_context *ctx)
{
	struct map_files_info *info = nullptr;
	struct vm_area_struct *vma;
	struct task_struct *task;
	struct mm_struct *mm;
	unsigned long nr_files = 0, fill = 0, pos;
	int ret;

	ret = -ENOENT;
	task = get_proc_task(file->f_inode);
	if (!task)
		goto out;
	ret = 0;
	if (!proc_dir_emit_dots(file, ctx))
		goto out_put_task;
	mm = map_files_mm(task);
	if (IS_ERR(mm)) {
		ret = PTR_ERR(mm) == -ESRCH ? 0 : (int)PTR_ERR(mm);
		goto out_put_task;
	}
	ret = mmap_read_lock_killable(mm);
	if (ret)
		goto out_put_mm;

	// Record the file-backed mappings at or after the position, so that
	// the listing itself runs without the mapping lock.
	pos = 2;
	for (vma = find_vma(mm, 0); vma; vma = find_vma(mm, vma->vm_end))
		if (vma->vm_file && ++pos > (unsigned long)ctx->pos)
			nr_files++;
	if (nr_files) {
		info = (struct map_files_info *)kmalloc_array(nr_files, sizeof(*info), GFP_KERNEL);
		if (!info) {
			ret = -ENOMEM;
			mmap_read_unlock(mm);
			goto out_put_mm;
		}
		pos = 2;
		for (vma = find_vma(mm, 0); vma && fill < nr_files; vma = find_vma(mm, vma->vm_end)) {
			if (!vma->vm_file || ++pos <= (unsigned long)ctx->pos)
				continue;
			info[fill].start = vma->vm_start;
			info[fill].end = vma->vm_end;
			info[fill].mode = vma->vm_file->f_mode;
			fill++;
		}
	}
	mmap_read_unlock(mm);
	mmput(mm);

	for (unsigned long i = 0; i < fill; i++) {
		char buf[4 * sizeof(long) + 2]; // two hexadecimal longs and a hyphen
		int len = snprintf(buf, sizeof(buf), "%lx-%lx", info[i].start, info[i].end);

		if (!proc_fill_cache(file, ctx, buf, (unsigned int)len, proc_map_files_instantiate, task,
				     (void *)(unsigned long)info[i].mode))
			break;
		ctx->pos++;
	}
	kfree(info);
	goto out_put_task;

out_put_mm:
	mmput(mm);
out_put_task:
	put_task_struct(task);
out:
	return ret;
}

static const struct file_operations proc_map_files_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_map_files_readdir,
};

// ---- comm ----

static ssize_t comm_write(struct file *file, const char __user *buf, size_t count, loff_t *offs)
{
	struct inode *inode = file->f_inode;
	struct task_struct *p;
	char buffer[TASK_COMM_LEN];
	const size_t maxlen = sizeof(buffer) - 1;

	(void)offs;
	memset(buffer, 0, sizeof(buffer));
	if (copy_from_user(buffer, buf, count > maxlen ? maxlen : count))
		return -EFAULT;

	p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	if (same_thread_group(current, p))
		set_task_comm(p, buffer);
	else
		count = (size_t)-EINVAL;
	put_task_struct(p);
	return (ssize_t)count;
}

static int comm_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct task_struct *p;
	char name[TASK_COMM_LEN];

	(void)v;
	p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	proc_get_task_comm(name, p);
	seq_printf(m, "%.64s\n", name);
	put_task_struct(p);
	return 0;
}

static int comm_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, comm_show, inode);
}

static const struct file_operations proc_pid_set_comm_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = comm_write,
	.open = comm_open,
	.release = single_release,
};

// ---- OOM adjustment ----

static DEFINE_MUTEX(oom_adj_mutex);

// Reads and strips a short signed number written by the user.
static int proc_read_small_int(const char __user *buf, size_t count, int *value)
{
	char buffer[13];
	char *start, *end;

	memset(buffer, 0, sizeof(buffer));
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (copy_from_user(buffer, buf, count))
		return -EFAULT;
	start = buffer;
	while (*start == ' ' || *start == '\t' || *start == '\n')
		start++;
	end = start + strlen(start);
	while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n'))
		*--end = '\0';
	return kstrtoint(start, 0, value);
}

static int __set_oom_adj(struct file *file, int oom_adj, bool legacy)
{
	struct task_struct *task;
	int err = 0;

	task = get_proc_task(file->f_inode);
	if (!task)
		return -ESRCH;

	mutex_lock(&oom_adj_mutex);
	if (legacy) {
		if (oom_adj < task->signal->oom_score_adj && !capable(CAP_SYS_RESOURCE)) {
			err = -EACCES;
			goto err_unlock;
		}
		pr_warn_once("%s (%d): /proc/%d/oom_adj is deprecated, please use /proc/%d/oom_score_adj instead.\n",
			     current->comm, task_pid_nr(current), task_pid_nr(task), task_pid_nr(task));
	} else {
		if ((short)oom_adj < task->signal->oom_score_adj_min && !capable(CAP_SYS_RESOURCE)) {
			err = -EACCES;
			goto err_unlock;
		}
	}

	// Processes sharing this address space outside the thread group
	// (vfork-like clones) are not tracked here: only the group itself
	// takes the value.
	task->signal->oom_score_adj = (short)oom_adj;
	if (!legacy && has_capability_noaudit(current, CAP_SYS_RESOURCE))
		task->signal->oom_score_adj_min = (short)oom_adj;
	// OOM update events (OOM handling): nobody listens yet.
err_unlock:
	mutex_unlock(&oom_adj_mutex);
	put_task_struct(task);
	return err;
}

static ssize_t oom_adj_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file->f_inode);
	char buffer[13];
	int oom_adj;
	size_t len;

	if (!task)
		return -ESRCH;
	oom_adj = proc_oom_adj_from_score_adj(task->signal->oom_score_adj);
	put_task_struct(task);
	len = (size_t)snprintf(buffer, sizeof(buffer), "%d\n", oom_adj);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

static ssize_t oom_adj_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	int oom_adj;
	int err;

	(void)ppos;
	err = proc_read_small_int(buf, count, &oom_adj);
	if (err)
		return err;
	if ((oom_adj < -16 || oom_adj > 15) && oom_adj != -17)
		return -EINVAL;
	err = __set_oom_adj(file, proc_oom_score_adj_from_adj(oom_adj), true);
	if (err)
		return err;
	return (ssize_t)min_t(size_t, count, 12);
}

static const struct file_operations proc_oom_adj_operations = {
	.llseek = generic_file_llseek,
	.read = oom_adj_read,
	.write = oom_adj_write,
};

static ssize_t oom_score_adj_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file->f_inode);
	char buffer[13];
	short oom_score_adj;
	size_t len;

	if (!task)
		return -ESRCH;
	oom_score_adj = task->signal->oom_score_adj;
	put_task_struct(task);
	len = (size_t)snprintf(buffer, sizeof(buffer), "%hd\n", oom_score_adj);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

static ssize_t oom_score_adj_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	int oom_score_adj;
	int err;

	(void)ppos;
	err = proc_read_small_int(buf, count, &oom_score_adj);
	if (err)
		return err;
	if (oom_score_adj < -1000 || oom_score_adj > 1000)
		return -EINVAL;
	err = __set_oom_adj(file, oom_score_adj, false);
	if (err)
		return err;
	return (ssize_t)min_t(size_t, count, 12);
}

static const struct file_operations proc_oom_score_adj_operations = {
	.llseek = default_llseek,
	.read = oom_score_adj_read,
	.write = oom_score_adj_write,
};

// ---- schedstat, coredump_filter, timerslack_ns ----

static int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			      struct task_struct *task)
{
	(void)ns, (void)pid;
	seq_printf(m, "%llu %llu %lu\n", (unsigned long long)task->se.sum_exec_runtime,
		   (unsigned long long)task->sched_info.run_delay, task->sched_info.pcount);
	return 0;
}

static ssize_t proc_coredump_filter_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file->f_inode);
	struct mm_struct *mm;
	char buffer[13];
	size_t len;
	int ret;

	if (!task)
		return -ESRCH;
	ret = 0;
	mm = get_task_mm(task);
	if (mm) {
		len = (size_t)snprintf(buffer, sizeof(buffer), "%08lx\n",
				       (mm->flags >> MMF_DUMP_FILTER_SHIFT) & ((1UL << MMF_DUMP_FILTER_BITS) - 1));
		mmput(mm);
		ret = (int)simple_read_from_buffer(buf, count, ppos, buffer, len);
	}
	put_task_struct(task);
	return ret;
}

static ssize_t proc_coredump_filter_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task;
	struct mm_struct *mm;
	unsigned int val;
	int ret;

	(void)ppos;
	ret = kstrtouint_from_user(buf, count, 0, &val);
	if (ret < 0)
		return ret;

	task = get_proc_task(file->f_inode);
	if (!task)
		return -ESRCH;
	mm = get_task_mm(task);
	if (!mm) {
		put_task_struct(task);
		return -ESRCH;
	}
	for (unsigned int i = 0; i < MMF_DUMP_FILTER_BITS; i++, val >>= 1) {
		if (val & 1)
			set_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
		else
			clear_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
	}
	mmput(mm);
	put_task_struct(task);
	return (ssize_t)count;
}

static const struct file_operations proc_coredump_filter_operations = {
	.llseek = generic_file_llseek,
	.read = proc_coredump_filter_read,
	.write = proc_coredump_filter_write,
};

static int timerslack_ns_check(struct task_struct *p)
{
	if (p != current) {
		const struct cred *tcred;
		bool ok;

		rcu_read_lock();
		tcred = __task_cred(p);
		ok = ns_capable(tcred->user_ns, CAP_SYS_NICE);
		rcu_read_unlock();
		if (!ok)
			return -EPERM;
		// The security framework's scheduler checks (security modules)
		// allow everything until a module is built.
	}
	return 0;
}

static ssize_t timerslack_ns_write(struct file *file, const char __user *buf, size_t count, loff_t *offset)
{
	struct task_struct *p;
	unsigned long long slack_ns;
	int err;

	(void)offset;
	err = kstrtoull_from_user(buf, count, 10, &slack_ns);
	if (err < 0)
		return err;

	p = get_proc_task(file->f_inode);
	if (!p)
		return -ESRCH;
	err = timerslack_ns_check(p);
	if (!err) {
		task_lock(p);
		if (p->policy == SCHED_FIFO || p->policy == SCHED_RR || p->policy == SCHED_DEADLINE)
			slack_ns = 0;
		else if (slack_ns == 0)
			slack_ns = p->default_timer_slack_ns;
		p->timer_slack_ns = (unsigned long)slack_ns;
		task_unlock(p);
	}
	put_task_struct(p);
	return err ? err : (ssize_t)count;
}

static int timerslack_ns_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct task_struct *p;
	int err;

	(void)v;
	p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	err = timerslack_ns_check(p);
	if (!err) {
		task_lock(p);
		seq_printf(m, "%llu\n", (unsigned long long)p->timer_slack_ns);
		task_unlock(p);
	}
	put_task_struct(p);
	return err;
}

static int timerslack_ns_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, timerslack_ns_show, inode);
}

static const struct file_operations proc_pid_set_timerslack_ns_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = timerslack_ns_write,
	.open = timerslack_ns_open,
	.release = single_release,
};

// ---- children ----

// The next child to show, with a pid reference, or null at the end. A
// previous child still linked under this task continues by its sibling
// link; otherwise the list is walked afresh to the position.
static struct pid *get_children_pid(struct inode *inode, struct pid *pid_prev, loff_t pos)
{
	struct task_struct *start, *task;
	struct pid *pid = nullptr;

	read_lock(&tasklist_lock);
	start = pid_task(proc_pid(inode), PIDTYPE_PID);
	if (!start)
		goto out;
	if (pid_prev) {
		task = pid_task(pid_prev, PIDTYPE_PID);
		if (task && task->real_parent == start && !list_empty(&task->sibling)) {
			if (list_is_last(&task->sibling, &start->children))
				goto out;
			task = list_next_entry(task, sibling);
			pid = get_pid(task_pid(task));
			goto out;
		}
	}
	list_for_each_entry(task, &start->children, sibling) {
		if (pos-- == 0) {
			pid = get_pid(task_pid(task));
			break;
		}
	}
out:
	read_unlock(&tasklist_lock);
	return pid;
}

static void *children_seq_start(struct seq_file *seq, loff_t *pos)
{
	return get_children_pid((struct inode *)seq->private_, nullptr, *pos);
}

static void *children_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct pid *pid = get_children_pid((struct inode *)seq->private_, (struct pid *)v, *pos + 1);

	put_pid((struct pid *)v);
	++*pos;
	return pid;
}

static void children_seq_stop(struct seq_file *seq, void *v)
{
	(void)seq;
	put_pid((struct pid *)v);
}

static int children_seq_show(struct seq_file *seq, void *v)
{
	struct inode *inode = (struct inode *)seq->private_;

	seq_printf(seq, "%d ", pid_nr_ns((struct pid *)v, proc_pid_ns(inode->i_sb)));
	return 0;
}

static const struct seq_operations children_seq_ops = {
	.start = children_seq_start,
	.stop = children_seq_stop,
	.next = children_seq_next,
	.show = children_seq_show,
};

static int children_seq_open(struct inode *inode, struct file *file)
{
	int ret = seq_open(file, &children_seq_ops);

	if (!ret)
		((struct seq_file *)file->private_data)->private_ = inode;
	return ret;
}

static const struct file_operations proc_tid_children_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = children_seq_open,
	.release = seq_release,
};

// ---- user-namespace maps and setgroups ----

// The user namespace of the task's objective credentials, counted.
static struct user_namespace *proc_task_user_ns(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	struct user_namespace *ns = nullptr;

	if (task) {
		rcu_read_lock();
		ns = get_user_ns(__task_cred(task)->user_ns);
		rcu_read_unlock();
		put_task_struct(task);
	}
	return ns;
}

static int proc_id_map_open(struct inode *inode, struct file *file, const struct seq_operations *seq_ops)
{
	struct user_namespace *ns = proc_task_user_ns(inode);
	int ret;

	if (!ns)
		return -EINVAL;
	ret = seq_open(file, seq_ops);
	if (ret) {
		put_user_ns(ns);
		return ret;
	}
	((struct seq_file *)file->private_data)->private_ = ns;
	return 0;
}

static int proc_id_map_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	put_user_ns((struct user_namespace *)seq->private_);
	return seq_release(inode, file);
}

static int proc_uid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_uid_seq_operations);
}

static int proc_gid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_gid_seq_operations);
}

static int proc_projid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_projid_seq_operations);
}

static const struct file_operations proc_uid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_uid_map_write,
	.open = proc_uid_map_open,
	.release = proc_id_map_release,
};

static const struct file_operations proc_gid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_gid_map_write,
	.open = proc_gid_map_open,
	.release = proc_id_map_release,
};

static const struct file_operations proc_projid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_projid_map_write,
	.open = proc_projid_map_open,
	.release = proc_id_map_release,
};

static int proc_setgroups_open(struct inode *inode, struct file *file)
{
	struct user_namespace *ns = proc_task_user_ns(inode);
	int ret;

	if (!ns)
		return -ESRCH;
	if ((file->f_mode & FM_WRITE) && !ns_capable(ns, CAP_SYS_ADMIN)) {
		put_user_ns(ns);
		return -EACCES;
	}
	ret = single_open(file, proc_setgroups_show, ns);
	if (ret)
		put_user_ns(ns);
	return ret;
}

static int proc_setgroups_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct user_namespace *ns = (struct user_namespace *)seq->private_;
	int ret = single_release(inode, file);

	put_user_ns(ns);
	return ret;
}

static const struct file_operations proc_setgroups_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_setgroups_write,
	.open = proc_setgroups_open,
	.release = proc_setgroups_release,
};

// ---- timers ----

// Per open of /proc/N/timers. task and sighand are held only from start
// to stop of one listing pass: the signal-handler lock guards the
// process's timer list.
struct timers_private {
	struct pid *pid;
	struct task_struct *task;
	struct sighand_struct *sighand;
	struct pid_namespace *ns;
	unsigned long flags;
};

static void *timers_start(struct seq_file *m, loff_t *pos)
{
	struct timers_private *tp = (struct timers_private *)m->private_;

	tp->task = get_pid_task(tp->pid, PIDTYPE_PID);
	if (!tp->task)
		return ERR_PTR(-ESRCH);
	tp->sighand = __lock_task_sighand(tp->task, &tp->flags);
	if (!tp->sighand)
		return ERR_PTR(-ESRCH);
	return seq_list_start(&tp->task->signal->posix_timers, *pos);
}

static void *timers_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct timers_private *tp = (struct timers_private *)m->private_;

	return seq_list_next(v, &tp->task->signal->posix_timers, pos);
}

static void timers_stop(struct seq_file *m, void *v)
{
	struct timers_private *tp = (struct timers_private *)m->private_;

	(void)v;
	if (tp->sighand) {
		unlock_task_sighand(tp->task, &tp->flags);
		tp->sighand = nullptr;
	}
	if (tp->task) {
		put_task_struct(tp->task);
		tp->task = nullptr;
	}
}

static int show_timer(struct seq_file *m, void *v)
{
	static const char *const nstr[] = {
		[SIGEV_SIGNAL] = "signal",
		[SIGEV_NONE] = "none",
		[SIGEV_THREAD] = "thread",
	};
	struct k_itimer *timer = list_entry((struct list_head *)v, struct k_itimer, list);
	struct timers_private *tp = (struct timers_private *)m->private_;
	int notify = timer->it_sigev_notify;
	int kind = notify & ~SIGEV_THREAD_ID;

	seq_printf(m, "ID: %d\n", timer->it_id);
	seq_printf(m, "signal: %d/%px\n", timer->sigq->info.si_signo, timer->sigq->info.si_value.sival_ptr);
	seq_printf(m, "notify: %s/%s.%d\n", kind >= 0 && kind < (int)ARRAY_SIZE(nstr) && nstr[kind] ? nstr[kind] : "?",
		   (notify & SIGEV_THREAD_ID) ? "tid" : "pid", pid_nr_ns(timer->it_pid, tp->ns));
	seq_printf(m, "ClockID: %d\n", timer->it_clock);
	return 0;
}

static const struct seq_operations proc_timers_seq_ops = {
	.start = timers_start,
	.stop = timers_stop,
	.next = timers_next,
	.show = show_timer,
};

static int proc_timers_open(struct inode *inode, struct file *file)
{
	struct timers_private *tp =
		(struct timers_private *)__seq_open_private(file, &proc_timers_seq_ops, sizeof(struct timers_private));

	if (!tp)
		return -ENOMEM;
	tp->pid = proc_pid(inode);
	tp->ns = proc_pid_ns(inode->i_sb);
	return 0;
}

static const struct file_operations proc_timers_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_timers_open,
	.release = seq_release_private,
};

// ---- tables ----

#define NOD(NAME, MODE, IOP, FOP, OP) \
	{ .name = (NAME), .len = sizeof(NAME) - 1, .mode = (umode_t)(MODE), .iop = IOP, .fop = FOP, .op = OP }
#define DIR(NAME, MODE, iops, fops) NOD(NAME, (S_IFDIR | (MODE)), &iops, &fops, {})
#define LNK(NAME, get_link) \
	NOD(NAME, (S_IFLNK | 0777), &proc_pid_link_inode_operations, nullptr, {.proc_get_link = get_link})
#define REG(NAME, MODE, fops) NOD(NAME, (S_IFREG | (MODE)), nullptr, &fops, {})
#define ONE(NAME, MODE, show) \
	NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_single_file_operations, {.proc_show = show})

extern const struct inode_operations proc_task_inode_operations;
extern const struct file_operations proc_task_operations;

static const struct pid_entry tgid_base_stuff[] = {
	DIR("task", 0555, proc_task_inode_operations, proc_task_operations),
	DIR("fd", 0500, proc_fd_inode_operations, proc_fd_operations),
	DIR("fdinfo", 0555, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("map_files", 0500, proc_map_files_inode_operations, proc_map_files_operations),
	DIR("ns", 0511, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	REG("environ", 0400, proc_environ_operations),
	REG("auxv", 0400, proc_auxv_operations),
	ONE("status", 0444, proc_pid_status),
	ONE("personality", 0400, proc_pid_personality),
	REG("mem", 0600, proc_mem_operations),
	ONE("syscall", 0400, proc_pid_syscall),
	ONE("stack", 0400, proc_pid_stack),
	ONE("limits", 0444, proc_pid_limits),
	REG("comm", 0644, proc_pid_set_comm_operations),
	REG("cmdline", 0444, proc_pid_cmdline_ops),
	ONE("stat", 0444, proc_tgid_stat),
	ONE("statm", 0444, proc_pid_statm),
	REG("maps", 0444, proc_pid_maps_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, proc_mounts_operations),
	REG("mountinfo", 0444, proc_mountinfo_operations),
	REG("mountstats", 0400, proc_mountstats_operations),
	REG("clear_refs", 0200, proc_clear_refs_operations),
	REG("smaps", 0444, proc_pid_smaps_operations),
	REG("smaps_rollup", 0444, proc_pid_smaps_rollup_operations),
	REG("pagemap", 0400, proc_pagemap_operations),
	ONE("wchan", 0444, proc_pid_wchan),
	ONE("schedstat", 0444, proc_pid_schedstat),
	REG("oom_adj", 0644, proc_oom_adj_operations),
	REG("oom_score_adj", 0644, proc_oom_score_adj_operations),
	REG("coredump_filter", 0644, proc_coredump_filter_operations),
	ONE("io", 0400, proc_tgid_io_accounting),
	REG("uid_map", 0644, proc_uid_map_operations),
	REG("gid_map", 0644, proc_gid_map_operations),
	REG("projid_map", 0644, proc_projid_map_operations),
	REG("setgroups", 0644, proc_setgroups_operations),
	REG("timers", 0444, proc_timers_operations),
	REG("timerslack_ns", 0666, proc_pid_set_timerslack_ns_operations),
};

static const struct pid_entry tid_base_stuff[] = {
	DIR("fd", 0500, proc_fd_inode_operations, proc_fd_operations),
	DIR("fdinfo", 0555, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("ns", 0511, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	REG("environ", 0400, proc_environ_operations),
	REG("auxv", 0400, proc_auxv_operations),
	ONE("status", 0444, proc_pid_status),
	ONE("personality", 0400, proc_pid_personality),
	REG("mem", 0600, proc_mem_operations),
	ONE("syscall", 0400, proc_pid_syscall),
	ONE("stack", 0400, proc_pid_stack),
	ONE("limits", 0444, proc_pid_limits),
	REG("comm", 0644, proc_pid_set_comm_operations),
	REG("cmdline", 0444, proc_pid_cmdline_ops),
	ONE("stat", 0444, proc_tid_stat),
	ONE("statm", 0444, proc_pid_statm),
	REG("maps", 0444, proc_pid_maps_operations),
	REG("children", 0444, proc_tid_children_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, proc_mounts_operations),
	REG("mountinfo", 0444, proc_mountinfo_operations),
	REG("clear_refs", 0200, proc_clear_refs_operations),
	REG("smaps", 0444, proc_pid_smaps_operations),
	REG("smaps_rollup", 0444, proc_pid_smaps_rollup_operations),
	REG("pagemap", 0400, proc_pagemap_operations),
	ONE("wchan", 0444, proc_pid_wchan),
	ONE("schedstat", 0444, proc_pid_schedstat),
	REG("oom_adj", 0644, proc_oom_adj_operations),
	REG("oom_score_adj", 0644, proc_oom_score_adj_operations),
	ONE("io", 0400, proc_tid_io_accounting),
	REG("uid_map", 0644, proc_uid_map_operations),
	REG("gid_map", 0644, proc_gid_map_operations),
	REG("projid_map", 0644, proc_projid_map_operations),
	REG("setgroups", 0644, proc_setgroups_operations),
};

static struct dentry *proc_pident_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct pid_entry *p = (const struct pid_entry *)ptr;
	struct inode *inode;
	struct proc_inode *ei;

	inode = proc_pid_make_inode(dentry->d_sb, task, p->mode);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);

	ei = PROC_I(inode);
	if (S_ISDIR(inode->i_mode))
		set_nlink(inode, 2);
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	ei->op = p->op;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return proc_splice_alias(inode, dentry);
}

static struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry, const struct pid_entry *p,
					 const struct pid_entry *end)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = (struct dentry *)ERR_PTR(-ENOENT);

	if (!task)
		goto out_no_task;
	for (; p < end; p++) {
		if (p->len != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, p->name, p->len)) {
			res = proc_pident_instantiate(dentry, task, p);
			break;
		}
	}
	put_task_struct(task);
out_no_task:
	return res;
}

static int proc_pident_readdir(struct file *file, struct dir_context *ctx, const struct pid_entry *ents,
			       unsigned int nents)
{
	struct task_struct *task = get_proc_task(file->f_inode);
	const struct pid_entry *p;

	if (!task)
		return -ENOENT;
	if (!proc_dir_emit_dots(file, ctx))
		goto out;
	if (ctx->pos >= nents + 2)
		goto out;
	for (p = ents + (ctx->pos - 2); p < ents + nents; p++) {
		if (!proc_fill_cache(file, ctx, p->name, p->len, proc_pident_instantiate, task, p))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

static int proc_tgid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

static struct dentry *proc_tgid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)flags;
	return proc_pident_lookup(dir, dentry, tgid_base_stuff, tgid_base_stuff + ARRAY_SIZE(tgid_base_stuff));
}

static const struct file_operations proc_tgid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tgid_base_readdir,
};

struct pid *tgid_pidfd_to_pid(const struct file *file)
{
	if (file->f_op != &proc_tgid_base_operations)
		return (struct pid *)ERR_PTR(-EBADF);
	return proc_pid(file->f_inode);
}

static const struct inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

static int proc_tid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

static struct dentry *proc_tid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)flags;
	return proc_pident_lookup(dir, dentry, tid_base_stuff, tid_base_stuff + ARRAY_SIZE(tid_base_stuff));
}

static const struct file_operations proc_tid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tid_base_readdir,
};

static const struct inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

static struct dentry *proc_pid_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	struct inode *inode;

	(void)ptr;
	inode = proc_pid_make_inode(dentry->d_sb, task, S_IFDIR | 0555);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);

	inode->i_op = &proc_tgid_base_inode_operations;
	inode->i_fop = &proc_tgid_base_operations;
	inode->i_flags |= IF_IMMUTABLE;
	set_nlink(inode, pid_entry_nlink_tgid);
	pid_update_inode(task, inode);
	pid_list_add(inode);

	d_set_d_op(dentry, &pid_dentry_operations);
	return proc_splice_alias(inode, dentry);
}

struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int flags)
{
	struct task_struct *task;
	unsigned int tgid;
	struct proc_fs_info *fs_info;
	struct pid_namespace *ns;
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);

	(void)flags;
	tgid = name_to_int((const char *)dentry->d_name.name, dentry->d_name.len);
	if (tgid == ~0U)
		goto out;

	fs_info = proc_sb_info(dentry->d_sb);
	ns = fs_info->pid_ns;
	rcu_read_lock();
	task = find_task_by_pid_ns((pid_t)tgid, ns);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task)
		goto out;

	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE) {
		if (!has_pid_permissions(fs_info, task, HIDEPID_NO_ACCESS))
			goto out_put_task;
	}

	result = proc_pid_instantiate(dentry, task, nullptr);
out_put_task:
	put_task_struct(task);
out:
	return result;
}

struct tgid_iter {
	unsigned int tgid;
	struct task_struct *task;
};

static struct tgid_iter next_tgid(struct pid_namespace *ns, struct tgid_iter iter)
{
	struct pid *pid;

	if (iter.task)
		put_task_struct(iter.task);
	rcu_read_lock();
retry:
	iter.task = nullptr;
	pid = find_ge_pid((int)iter.tgid, ns);
	if (pid) {
		iter.tgid = (unsigned int)pid_nr_ns(pid, ns);
		iter.task = pid_task(pid, PIDTYPE_TGID);
		if (!iter.task) {
			iter.tgid += 1;
			goto retry;
		}
		get_task_struct(iter.task);
	}
	rcu_read_unlock();
	return iter;
}

int proc_pid_readdir(struct file *file, struct dir_context *ctx)
{
	struct tgid_iter iter;
	struct proc_fs_info *fs_info = proc_sb_info(file->f_inode->i_sb);
	struct pid_namespace *ns = fs_info->pid_ns;
	loff_t pos = ctx->pos;

	if (pos >= PROC_ROOT_END)
		return 0;

	if (pos == TGID_OFFSET - 2) {
		if (!dir_emit(ctx, "self", 4, self_inum, S_IFLNK >> 12))
			return 0;
		ctx->pos = pos = pos + 1;
	}
	if (pos == TGID_OFFSET - 1) {
		if (!dir_emit(ctx, "thread-self", 11, thread_self_inum, S_IFLNK >> 12))
			return 0;
		ctx->pos = pos = pos + 1;
	}
	iter.tgid = (unsigned int)(pos - TGID_OFFSET);
	iter.task = nullptr;
	for (iter = next_tgid(ns, iter); iter.task; iter.tgid += 1, iter = next_tgid(ns, iter)) {
		char name[10 + 1];
		unsigned int len;

		cond_resched();
		if (!has_pid_permissions(fs_info, iter.task, HIDEPID_INVISIBLE))
			continue;

		len = (unsigned int)snprintf(name, sizeof(name), "%u", iter.tgid);
		ctx->pos = iter.tgid + TGID_OFFSET;
		if (!proc_fill_cache(file, ctx, name, len, proc_pid_instantiate, iter.task, nullptr)) {
			put_task_struct(iter.task);
			return 0;
		}
	}
	ctx->pos = PROC_ROOT_END;
	return 0;
}

// ---- /proc/N/task ----

static struct dentry *proc_task_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	struct inode *inode;

	(void)ptr;
	inode = proc_pid_make_inode(dentry->d_sb, task, S_IFDIR | 0555);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);

	inode->i_op = &proc_tid_base_inode_operations;
	inode->i_fop = &proc_tid_base_operations;
	inode->i_flags |= IF_IMMUTABLE;
	set_nlink(inode, pid_entry_nlink_tid);
	pid_update_inode(task, inode);
	pid_list_add(inode);

	d_set_d_op(dentry, &pid_dentry_operations);
	return proc_splice_alias(inode, dentry);
}

static struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct task_struct *task, *leader = get_proc_task(dir);
	unsigned int tid;
	struct pid_namespace *ns;
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);

	(void)flags;
	if (!leader)
		goto out_no_task;

	tid = name_to_int((const char *)dentry->d_name.name, dentry->d_name.len);
	if (tid == ~0U)
		goto out;

	ns = proc_pid_ns(dentry->d_sb);
	rcu_read_lock();
	task = find_task_by_pid_ns((pid_t)tid, ns);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task)
		goto out;
	if (!same_thread_group(leader, task))
		goto out_drop_task;

	result = proc_task_instantiate(dentry, task, nullptr);
out_drop_task:
	put_task_struct(task);
out:
	put_task_struct(leader);
out_no_task:
	return result;
}

// The thread at index nr of the group, or the thread tid when it is
// still in the group; referenced.
static struct task_struct *first_tid(struct pid *pid, int tid, loff_t f_pos, struct pid_namespace *ns)
{
	struct task_struct *pos, *task;
	unsigned long nr = (unsigned long)f_pos;

	if ((loff_t)nr != f_pos)
		return nullptr;

	rcu_read_lock();
	task = pid_task(pid, PIDTYPE_PID);
	if (!task)
		goto fail;

	if (tid && nr) {
		pos = find_task_by_pid_ns(tid, ns);
		if (pos && same_thread_group(pos, task))
			goto found;
	}

	if (nr >= (unsigned long)get_nr_threads(task))
		goto fail;

	for_each_thread(task, pos) {
		if (!nr--)
			goto found;
	}
fail:
	pos = nullptr;
	goto out;
found:
	get_task_struct(pos);
out:
	rcu_read_unlock();
	return pos;
}

static struct task_struct *next_tid(struct task_struct *start)
{
	struct task_struct *pos = nullptr;

	rcu_read_lock();
	if (pid_alive(start)) {
		pos = next_thread(start);
		if (thread_group_leader(pos))
			pos = nullptr;
		else
			get_task_struct(pos);
	}
	rcu_read_unlock();
	put_task_struct(start);
	return pos;
}

static int proc_task_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file->f_inode;
	struct task_struct *task;
	struct pid_namespace *ns;
	int tid;

	if (proc_inode_is_dead(inode))
		return -ENOENT;
	if (!proc_dir_emit_dots(file, ctx))
		return 0;

	// The thread that did not fit last time; a seek clears the hint.
	ns = proc_pid_ns(inode->i_sb);
	tid = (int)file->f_version;
	file->f_version = 0;
	for (task = first_tid(proc_pid(inode), tid, ctx->pos - 2, ns); task; task = next_tid(task), ctx->pos++) {
		char name[10 + 1];
		unsigned int len;

		tid = task_nr_ns(task, PIDTYPE_PID, ns);
		if (!tid)
			continue;
		len = (unsigned int)snprintf(name, sizeof(name), "%u", (unsigned int)tid);
		if (!proc_fill_cache(file, ctx, name, len, proc_task_instantiate, task, nullptr)) {
			file->f_version = (u64)tid;
			put_task_struct(task);
			break;
		}
	}
	return 0;
}

static int proc_task_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat,
			     u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;
	struct task_struct *p = get_proc_task(inode);

	(void)idmap, (void)request_mask, (void)query_flags;
	generic_fillattr(nullptr, inode, stat);
	if (p) {
		stat->nlink += (unsigned int)get_nr_threads(p);
		put_task_struct(p);
	}
	return 0;
}

const struct inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

const struct file_operations proc_task_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_task_readdir,
};

static unsigned int pid_entry_nlink(const struct pid_entry *entries, unsigned int n)
{
	unsigned int count = 2;

	for (unsigned int i = 0; i < n; ++i)
		if (S_ISDIR(entries[i].mode))
			++count;
	return count;
}

void __init set_proc_pid_nlink(void)
{
	pid_entry_nlink_tid = pid_entry_nlink(tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
	pid_entry_nlink_tgid = pid_entry_nlink(tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

} // extern "C"
