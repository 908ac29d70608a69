// fcntl: duplication, close-on-exec, status flags, the owner of a file for
// signal-driven I/O and the asynchronous-notification lists drivers fire.
// Record locks answer -ENOLCK until the file-lock service exists.
#include <arch/ptrace.h>
#include <orvek/fcntl.h>
#include <orvek/init.h>
#include <orvek/pid.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/poll.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>

#include <orvek/pipe_fs_i.h>

#include "internal.h"

#define F_SETPIPE_SZ 1031
#define F_GETPIPE_SZ 1032

#define SETFL_MASK (O_APPEND | O_NONBLOCK | O_DIRECT | O_NO_ATIME_UPDATE)

static int setfl(int fd, struct file *filp, unsigned int arg)
{
	struct inode *inode = filp->f_inode;
	int error;

	if (((arg ^ filp->f_flags) & O_APPEND) && (inode->i_flags & IF_APPEND))
		return -EPERM;
	if ((arg & O_NO_ATIME_UPDATE) && !(filp->f_flags & O_NO_ATIME_UPDATE))
		if (!uid_eq(current_fsuid(), inode->i_uid) && !capable(CAP_FOWNER))
			return -EPERM;
	if ((arg & O_DIRECT) && !S_ISFIFO(inode->i_mode) && !(filp->f_mode & FM_DIRECT_OK))
		return -EINVAL;
	if (filp->f_op->check_flags) {
		error = filp->f_op->check_flags((int)arg);
		if (error)
			return error;
	}
	if (filp->f_op->setfl) {
		error = filp->f_op->setfl(filp, arg);
		if (error)
			return error;
	}
	if (((arg ^ filp->f_flags) & O_ASYNC_NOTIFY) && filp->f_op->fasync) {
		// The operation sets or clears the bit itself.
		error = filp->f_op->fasync(fd, filp, (arg & O_ASYNC_NOTIFY) != 0);
		if (error < 0)
			return error;
	}
	spin_lock(&filp->f_lock);
	filp->f_flags = (arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK);
	file_set_iocb_flags(filp);
	spin_unlock(&filp->f_lock);
	return 0;
}

// ---- the owner of a file ----

extern "C" void __f_setown(struct file *filp, struct pid *pid, enum pid_type type, int force)
{
	write_lock_irq(&filp->f_owner.lock);
	if (force || !filp->f_owner.pid) {
		put_pid(filp->f_owner.pid);
		filp->f_owner.pid = get_pid(pid);
		filp->f_owner.pid_type = type;
		if (pid) {
			// The security module's file_set_fowner hook belongs here once
			// a module that keeps owner labels exists.
			const struct cred *cred = current_cred();

			filp->f_owner.uid = cred->uid;
			filp->f_owner.euid = cred->euid;
		}
	}
	write_unlock_irq(&filp->f_owner.lock);
}

extern "C" int f_setown(struct file *filp, int who, int force)
{
	enum pid_type type = PIDTYPE_TGID;
	struct pid *pid = nullptr;
	int ret = 0;

	if (who == -__INT_MAX__ - 1)
		return -EINVAL;
	if (who < 0) {
		type = PIDTYPE_PGID;
		who = -who;
	}
	rcu_read_lock();
	if (who) {
		pid = find_vpid(who);
		if (!pid)
			ret = -ESRCH;
	}
	if (!ret)
		__f_setown(filp, pid, type, force);
	rcu_read_unlock();
	return ret;
}

extern "C" void f_delown(struct file *filp)
{
	__f_setown(filp, nullptr, PIDTYPE_TGID, 1);
}

// The owner's number in the caller's namespace, 0 once no task of the
// stored kind is left.
static pid_t f_owner_vnr(struct file *filp, enum pid_type *typep)
{
	pid_t pid = 0;
	enum pid_type type;

	read_lock_irq(&filp->f_owner.lock);
	type = (enum pid_type)filp->f_owner.pid_type;
	rcu_read_lock();
	if (pid_task(filp->f_owner.pid, type))
		pid = pid_vnr(filp->f_owner.pid);
	rcu_read_unlock();
	read_unlock_irq(&filp->f_owner.lock);
	*typep = type;
	return pid;
}

extern "C" pid_t f_getown(struct file *filp)
{
	enum pid_type type;
	pid_t pid = f_owner_vnr(filp, &type);

	return type == PIDTYPE_PGID ? -pid : pid;
}

static int f_setown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex owner;
	enum pid_type type;
	struct pid *pid;
	int ret = 0;

	if (copy_from_user(&owner, (const void __user *)arg, sizeof(owner)))
		return -EFAULT;
	switch (owner.type) {
	case OWNER_THREAD:
		type = PIDTYPE_PID;
		break;
	case OWNER_PROCESS:
		type = PIDTYPE_TGID;
		break;
	case OWNER_GROUP:
		type = PIDTYPE_PGID;
		break;
	default:
		return -EINVAL;
	}
	rcu_read_lock();
	pid = find_vpid(owner.pid);
	if (owner.pid && !pid)
		ret = -ESRCH;
	else
		__f_setown(filp, pid, type, 1);
	rcu_read_unlock();
	return ret;
}

static int f_getown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex owner = {};
	enum pid_type type;

	owner.pid = f_owner_vnr(filp, &type);
	switch (type) {
	case PIDTYPE_PID:
		owner.type = OWNER_THREAD;
		break;
	case PIDTYPE_TGID:
		owner.type = OWNER_PROCESS;
		break;
	case PIDTYPE_PGID:
		owner.type = OWNER_GROUP;
		break;
	default:
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	if (copy_to_user((void __user *)arg, &owner, sizeof(owner)))
		return -EFAULT;
	return 0;
}

static int f_getowner_uids(struct file *filp, unsigned long arg)
{
	struct user_namespace *user_ns = current_user_ns();
	u32 ids[2];

	read_lock_irq(&filp->f_owner.lock);
	ids[0] = from_kuid_munged(user_ns, filp->f_owner.uid);
	ids[1] = from_kuid_munged(user_ns, filp->f_owner.euid);
	read_unlock_irq(&filp->f_owner.lock);
	if (copy_to_user((void __user *)arg, ids, sizeof(ids)))
		return -EFAULT;
	return 0;
}

// ---- signals to the owner ----

static const long band_table[NSIGPOLL] = {
	POLLIN | POLLRDNORM,		   // POLL_IN
	POLLOUT | POLLWRNORM | POLLWRBAND, // POLL_OUT
	POLLIN | POLLRDNORM | POLLMSG,	   // POLL_MSG
	POLLERR,			   // POLL_ERR
	POLLPRI | POLLRDBAND,		   // POLL_PRI
	POLLHUP | POLLERR,		   // POLL_HUP
};

// Signals whose si_code values have meanings of their own; an I/O signal
// chosen among them carries SI_SIGIO instead of the band reason.
#define SIGIO_OWN_CODES ((1UL << SIGILL) | (1UL << SIGTRAP) | (1UL << SIGBUS) | (1UL << SIGFPE) | \
			 (1UL << SIGSEGV) | (1UL << SIGCHLD) | (1UL << SIGSYS))

static bool sigio_perm(struct task_struct *p, struct fown_struct *fown, int sig)
{
	const struct cred *cred;
	bool ok;

	(void)sig;
	rcu_read_lock();
	cred = __task_cred(p);
	ok = uid_eq(fown->euid, GLOBAL_ROOT_UID) || uid_eq(fown->euid, cred->suid) ||
	     uid_eq(fown->euid, cred->uid) || uid_eq(fown->uid, cred->suid) || uid_eq(fown->uid, cred->uid);
	// The security module's file_send_sigiotask hook joins this rule once
	// a module that labels owners exists.
	rcu_read_unlock();
	return ok;
}

static void send_sigio_to_task(struct task_struct *p, struct fown_struct *fown, int fd, int reason,
			       enum pid_type type)
{
	int signum = READ_ONCE(fown->signum);

	if (!sigio_perm(p, fown, signum))
		return;
	if (signum) {
		kernel_siginfo_t si;

		// Callers pass only POLL_IN .. POLL_HUP; the band comes from the table.
		BUG_ON(reason < POLL_IN || reason - POLL_IN >= NSIGPOLL);
		__builtin_memset(&si, 0, sizeof(si));
		si.si_signo = signum;
		si.si_errno = 0;
		if (signum < 32 && (SIGIO_OWN_CODES & (1UL << signum)))
			si.si_code = SI_SIGIO;
		else
			si.si_code = reason;
		si.si_band = band_table[reason - POLL_IN];
		si.si_fd = fd;
		if (!do_send_sig_info(signum, &si, p, type))
			return;
		// Queueing failed (the real-time queue is full): fall back to the
		// plain signal so the owner still learns of the event.
	}
	do_send_sig_info(SIGPOLL, SEND_SIG_PRIV, p, type);
}

extern "C" void send_sigio(struct fown_struct *fown, int fd, int band)
{
	struct task_struct *p;
	enum pid_type type;
	unsigned long flags;
	struct pid *pid;

	read_lock_irqsave(&fown->lock, flags);
	type = (enum pid_type)fown->pid_type;
	pid = fown->pid;
	if (pid) {
		rcu_read_lock();
		if (type <= PIDTYPE_TGID) {
			p = pid_task(pid, PIDTYPE_PID);
			if (p)
				send_sigio_to_task(p, fown, fd, band, type);
		} else {
			do_each_pid_task(pid, type, p) {
				send_sigio_to_task(p, fown, fd, band, type);
			} while_each_pid_task(pid, type, p);
		}
		rcu_read_unlock();
	}
	read_unlock_irqrestore(&fown->lock, flags);
}

static void send_sigurg_to_task(struct task_struct *p, struct fown_struct *fown, enum pid_type type)
{
	if (sigio_perm(p, fown, SIGURG))
		do_send_sig_info(SIGURG, SEND_SIG_PRIV, p, type);
}

extern "C" int send_sigurg(struct fown_struct *fown)
{
	struct task_struct *p;
	enum pid_type type;
	unsigned long flags;
	struct pid *pid;
	int ret = 0;

	read_lock_irqsave(&fown->lock, flags);
	type = (enum pid_type)fown->pid_type;
	pid = fown->pid;
	if (pid) {
		ret = 1;
		rcu_read_lock();
		if (type <= PIDTYPE_TGID) {
			p = pid_task(pid, PIDTYPE_PID);
			if (p)
				send_sigurg_to_task(p, fown, type);
		} else {
			do_each_pid_task(pid, type, p) {
				send_sigurg_to_task(p, fown, type);
			} while_each_pid_task(pid, type, p);
		}
		rcu_read_unlock();
	}
	read_unlock_irqrestore(&fown->lock, flags);
	return ret;
}

// ---- asynchronous-notification lists ----

static DEFINE_SPINLOCK(fasync_lock);
static struct kmem_cache *fasync_cache;

extern "C" struct fasync_struct *fasync_alloc(void)
{
	return (struct fasync_struct *)kmem_cache_alloc(fasync_cache, GFP_KERNEL);
}

extern "C" void fasync_free(struct fasync_struct *entry)
{
	kmem_cache_free(fasync_cache, entry);
}

static void fasync_free_rcu(struct rcu_head *head)
{
	fasync_free(container_of(head, struct fasync_struct, fa_rcu));
}

extern "C" int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp)
{
	struct fasync_struct *fa, **fp;
	int result = 0;

	spin_lock(&filp->f_lock);
	spin_lock(&fasync_lock);
	for (fp = fapp; (fa = *fp) != nullptr; fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		write_lock_irq(&fa->fa_lock);
		fa->fa_file = nullptr;
		write_unlock_irq(&fa->fa_lock);
		*fp = fa->fa_next;
		call_rcu(&fa->fa_rcu, fasync_free_rcu);
		filp->f_flags &= ~O_ASYNC_NOTIFY;
		result = 1;
		break;
	}
	spin_unlock(&fasync_lock);
	spin_unlock(&filp->f_lock);
	return result;
}

extern "C" struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
						     struct fasync_struct *new_entry)
{
	struct fasync_struct *fa, **fp;

	spin_lock(&filp->f_lock);
	spin_lock(&fasync_lock);
	for (fp = fapp; (fa = *fp) != nullptr; fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		write_lock_irq(&fa->fa_lock);
		fa->fa_fd = fd;
		write_unlock_irq(&fa->fa_lock);
		goto out;
	}
	rwlock_init(&new_entry->fa_lock);
	new_entry->magic = FASYNC_MAGIC;
	new_entry->fa_file = filp;
	new_entry->fa_fd = fd;
	new_entry->fa_next = *fapp;
	rcu_assign_pointer(*fapp, new_entry);
	filp->f_flags |= O_ASYNC_NOTIFY;
out:
	spin_unlock(&fasync_lock);
	spin_unlock(&filp->f_lock);
	return fa;
}

static int fasync_add_entry(int fd, struct file *filp, struct fasync_struct **fapp)
{
	struct fasync_struct *entry = fasync_alloc();

	if (!entry)
		return -ENOMEM;
	if (fasync_insert_entry(fd, filp, fapp, entry)) {
		fasync_free(entry);
		return 0;
	}
	return 1;
}

extern "C" int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp)
{
	if (!on)
		return fasync_remove_entry(filp, fapp);
	return fasync_add_entry(fd, filp, fapp);
}

// May run in interrupt context: only the entries' read locks and the
// owners' read locks are taken.
extern "C" void kill_fasync(struct fasync_struct **fp, int sig, int band)
{
	struct fasync_struct *fa;

	if (!READ_ONCE(*fp))
		return;
	rcu_read_lock();
	for (fa = rcu_dereference(*fp); fa; fa = rcu_dereference(fa->fa_next)) {
		unsigned long flags;

		if (fa->magic != FASYNC_MAGIC) {
			pr_err("kill_fasync: bad magic number in fasync_struct!\n");
			break;
		}
		read_lock_irqsave(&fa->fa_lock, flags);
		if (fa->fa_file) {
			struct fown_struct *fown = &fa->fa_file->f_owner;

			// SIGURG goes only to owners that asked for a signal of their own.
			if (!(sig == SIGURG && fown->signum == 0))
				send_sigio(fown, fa->fa_fd, band);
		}
		read_unlock_irqrestore(&fa->fa_lock, flags);
	}
	rcu_read_unlock();
}

static int __init fcntl_init(void)
{
	fasync_cache = kmem_cache_create("fasync_cache", sizeof(struct fasync_struct), 0,
					 SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	return 0;
}
device_initcall(fcntl_init);

static long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	switch (cmd) {
	case F_DUPFD:
		return f_dupfd((unsigned)arg, filp, 0);
	case F_DUPFD_CLOEXEC:
		return f_dupfd((unsigned)arg, filp, O_CLOEXEC);
	case F_GETFD:
		return get_close_on_exec((unsigned)fd) ? FD_CLOEXEC : 0;
	case F_SETFD:
		set_close_on_exec((unsigned)fd, arg & FD_CLOEXEC);
		return 0;
	case F_GETFL:
		return filp->f_flags;
	case F_SETFL:
		return setfl(fd, filp, (unsigned)arg);
	case F_GETLK:
	case F_SETLK:
	case F_SETLKW:
	case F_OFD_GETLK:
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		// Record locks come with the file-lock service.
		return -ENOLCK;
	case F_GETOWN:
		return f_getown(filp);
	case F_SETOWN:
		return f_setown(filp, (int)arg, 1);
	case F_GET_OWNER_RECORD:
		return f_getown_ex(filp, arg);
	case F_SET_OWNER_RECORD:
		return f_setown_ex(filp, arg);
	case F_GET_OWNER_IDS:
		return f_getowner_uids(filp, arg);
	case F_GET_IO_SIGNAL:
		return filp->f_owner.signum;
	case F_SET_IO_SIGNAL:
		// Zero restores the plain SIGIO.
		if (arg > _NSIG)
			return -EINVAL;
		WRITE_ONCE(filp->f_owner.signum, (int)arg);
		return 0;
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
		return pipe_fcntl(filp, cmd, (unsigned int)arg);
	default:
		return -EINVAL;
	}
}

static bool check_fcntl_cmd(unsigned cmd)
{
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
	case F_GETFD:
	case F_SETFD:
	case F_GETFL:
		return true;
	}
	return false;
}

static long ksys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget_raw(fd);
	long err = -EBADF;

	if (!f.file)
		return err;
	if (unlikely(f.file->f_mode & FM_PATH_ONLY)) {
		if (!check_fcntl_cmd(cmd))
			goto out;
	}
	err = do_fcntl((int)fd, cmd, arg, f.file);
out:
	fdput(f);
	return err;
}

extern "C" long __x64_sys_fcntl(const struct pt_regs *regs)
{
	return ksys_fcntl((unsigned)regs->di, (unsigned)regs->si, regs->dx);
}

// Whole-file locks come with the file-lock service; until then a lock on
// a valid descriptor is refused rather than pretended.
static long ksys_flock(unsigned int fd, unsigned int cmd)
{
	struct fd f = fdget(fd);

	(void)cmd;
	if (!f.file)
		return -EBADF;
	fdput(f);
	return -ENOLCK;
}

extern "C" long __x64_sys_flock(const struct pt_regs *regs)
{
	return ksys_flock((unsigned)regs->di, (unsigned)regs->si);
}

extern "C" long __ia32_sys_flock(const struct pt_regs *regs)
{
	return ksys_flock((unsigned)regs->bx, (unsigned)regs->cx);
}
