// Program execution: execve and its kernel form. An exec builds the new
// address space beside the old one, copies the argument and environment
// strings into its temporary stack, opens the program and offers it to the
// registered formats. Everything before begin_new_exec can still fail back
// to the old program; after it (point_of_no_return) a failure kills the
// task.
//
// Locks: binfmt_lock (reader-writer spinlock) guards the format list and is
// dropped around each load_binary; the thread group's cred_guard_mutex is
// held from prepare_bprm_creds to setup_new_exec or free_bprm; the new
// address space's mmap_lock is taken by get_arg_page, though nothing else
// can see that address space yet.
#include <arch/ptrace.h>
#include <arch/task_size.h>
#include <arch/uaccess.h>
#include <orvek/binfmts.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_struct.h>
#include <orvek/fs_super.h>
#include <orvek/fs_types.h>
#include <orvek/kasprintf.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/mount.h>
#include <orvek/mutex.h>
#include <orvek/namei.h>
#include <orvek/posix-timers.h>
#include <orvek/printk.h>
#include <orvek/resource.h>
#include <orvek/rseq.h>
#include <orvek/rwlock.h>
#include <orvek/sched.h>
#include <orvek/sched/coredump.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/init.h>
#include <orvek/sysctl.h>
#include <orvek/security.h>
#include <arch/switch_to.h>
#include <arch/mmu_context.h>
#include <orvek/ucount.h>
#include <orvek/uidgid.h>
#include <orvek/mmu_gather.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/personality.h>

#include "internal.h"

static LIST_HEAD(formats);		// under binfmt_lock
static DEFINE_RWLOCK(binfmt_lock);

// Highest user stack top of a 64-bit task: where the temporary stack of
// every new address space ends.
#define STACK_TOP_MAX 0x7ffffffff000UL
// Temporary marks of the argument stack until setup_arg_pages places it.
#define VM_STACK_INCOMPLETE_SETUP (VM_SEQREAD | VM_RANDREAD)
#define VM_STACK_FLAGS (VM_GROWSDOWN | VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT)
// Room reserved below the placed argument area for the stack to grow
// before the program runs.
#define STACK_EXPAND_BYTES (128UL * 1024)

// The stack limit a secure exec starts with at most.
// Mode bits of set-ID programs.
#define S_ISUID_BIT 04000
#define S_ISGID_BIT 02000
#define S_IXGRP_BIT 00010
#define _STK_LIM (8UL << 20)
#define EXEC_ARG_CEILING (6UL << 20)
#define EXEC_ARG_FLOOR (128UL * 1024)

// Most format searches per exec: an interpreter chain deeper than this is
// refused with -ELOOP.
#define MAX_BINPRM_SEARCHES 6

extern "C" void __register_binfmt(struct orvek_binfmt *fmt, int insert)
{
	write_lock(&binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
	write_unlock(&binfmt_lock);
}

extern "C" void unregister_binfmt(struct orvek_binfmt *fmt)
{
	write_lock(&binfmt_lock);
	list_del(&fmt->lh);
	write_unlock(&binfmt_lock);
}

extern "C" bool path_noexec(const struct path *path)
{
	return (path->mnt->mnt_flags & MTF_NOEXEC) || (path->mnt->mnt_sb->s_iflags & SBI_NO_EXEC);
}

// ---- the argument area in the new address space ----

// Moves the argument-area charge of the caller's own mm to pages.
static void acct_arg_size(struct orvek_binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = (long)(pages - bprm->vma_pages);

	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	add_mm_counter(mm, MM_ANONPAGES, diff);
}

// Pins the page at pos of the new address space, growing the temporary
// stack down to it for writes. The caller drops the page with put_page.
static struct page *get_arg_page(struct orvek_binprm *bprm, unsigned long pos, int write)
{
	struct vm_area_struct *vma = bprm->vma;
	struct mm_struct *mm = bprm->mm;
	struct page *page;
	long ret;

	if (write && pos < vma->vm_start) {
		mmap_write_lock(mm);
		if (expand_downwards(vma, pos) < 0) {
			mmap_write_unlock(mm);
			return nullptr;
		}
		mmap_write_downgrade(mm);
	} else {
		mmap_read_lock(mm);
	}
	ret = get_user_pages_remote(mm, pos, 1, FOLL_FORCE | (write ? FOLL_WRITE : 0), &page);
	mmap_read_unlock(mm);
	if (ret <= 0)
		return nullptr;
	if (write)
		acct_arg_size(bprm, vma_pages(vma));
	return page;
}

static int __bprm_mm_init(struct orvek_binprm *bprm)
{
	struct mm_struct *mm = bprm->mm;
	struct vm_area_struct *vma = vm_area_alloc(mm);
	int err;

	if (!vma)
		return -ENOMEM;
	vma_set_anonymous(vma);
	if (mmap_write_lock_killable(mm)) {
		err = -EINTR;
		goto err_free;
	}
	vma->vm_end = STACK_TOP_MAX;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = VM_SOFTDIRTY | VM_STACK_FLAGS | VM_STACK_INCOMPLETE_SETUP;
	if (current->personality & READ_IMPLIES_EXEC)
		vma->vm_flags |= VM_EXEC;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	err = insert_vm_struct(mm, vma);
	if (err) {
		mmap_write_unlock(mm);
		goto err_free;
	}
	mm->stack_vm = mm->total_vm = 1;
	mmap_write_unlock(mm);
	bprm->vma = vma;
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
err_free:
	vm_area_free(vma);
	return err;
}

static void free_bprm(struct orvek_binprm *bprm)
{
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}
	if (bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
	}
	if (bprm->executable)
		fput(bprm->executable);
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm->fdpath);
	kfree(bprm);
}

static struct orvek_binprm *alloc_bprm(int fd, struct filename *filename)
{
	struct orvek_binprm *bprm = (struct orvek_binprm *)kzalloc(sizeof(*bprm), GFP_KERNEL);
	int retval = -ENOMEM;

	if (!bprm)
		goto out;
	if (fd == AT_FDCWD || filename->name[0] == '/') {
		bprm->filename = filename->name;
	} else {
		if (filename->name[0] == '\0') {
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d", fd);
			bprm->comm_from_dentry = 1;
		} else {
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d/%s", fd, filename->name);
		}
		if (!bprm->fdpath)
			goto out_free;
		bprm->filename = bprm->fdpath;
	}
	bprm->interp = bprm->filename;

	bprm->mm = mm_alloc();
	if (!bprm->mm)
		goto out_free;
	task_lock(current->group_leader);
	bprm->rlim_stack = current->signal->rlim[RLIMIT_STACK];
	task_unlock(current->group_leader);
	retval = __bprm_mm_init(bprm);
	if (!retval)
		return bprm;
out_free:
	free_bprm(bprm);
out:
	return (struct orvek_binprm *)ERR_PTR(retval);
}

static int bprm_stack_limits(struct orvek_binprm *bprm)
{
	unsigned long limit, ptr_size;

	limit = min_t(unsigned long, EXEC_ARG_CEILING, bprm->rlim_stack.rlim_cur / 4);
	limit = max_t(unsigned long, limit, EXEC_ARG_FLOOR);
	ptr_size = ((unsigned long)max_t(int, bprm->argc, 1) + (unsigned long)bprm->envc) * sizeof(void *);
	if (limit <= ptr_size)
		return -E2BIG;
	limit -= ptr_size;
	bprm->argmin = bprm->p - limit;
	return 0;
}

// A vector of user strings: native pointers, or 32-bit ones zero-extended.
struct user_arg_ptr {
	bool is_compat;
	union {
		const char __user *const __user *native;
		const u32 __user *compat;
	} ptr;
};

static const char __user *get_user_arg_ptr(struct user_arg_ptr argv, int nr)
{
	if (argv.is_compat) {
		u32 compat;

		if (get_user(compat, argv.ptr.compat + nr))
			return (const char __user *)ERR_PTR(-EFAULT);
		return (const char __user *)(unsigned long)compat;
	}
	const char __user *native;

	if (get_user(native, argv.ptr.native + nr))
		return (const char __user *)ERR_PTR(-EFAULT);
	return native;
}

static int count(struct user_arg_ptr argv, int max)
{
	int i = 0;

	if (!argv.ptr.native)
		return 0;
	for (;;) {
		const char __user *p = get_user_arg_ptr(argv, i);

		if (!p)
			break;
		if (IS_ERR(p))
			return -EFAULT;
		if (i >= max)
			return -E2BIG;
		++i;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

static int count_strings_kernel(const char *const *argv)
{
	int i;

	if (!argv)
		return 0;
	for (i = 0; argv[i]; ++i) {
		if (i >= MAX_ARG_STRINGS)
			return -E2BIG;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

// Copies argv[argc-1] .. argv[0] below bprm->p, one pinned page at a time.
static int copy_strings(int argc, struct user_arg_ptr argv, struct orvek_binprm *bprm)
{
	struct page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret;

	while (argc-- > 0) {
		const char __user *str = get_user_arg_ptr(argv, argc);
		long len;
		unsigned long pos;

		ret = -EFAULT;
		if (IS_ERR(str))
			goto out;
		len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len)
			goto out;
		ret = -E2BIG;
		if (len > MAX_ARG_STRLEN)
			goto out;
		pos = bprm->p;
		str += len;
		bprm->p -= (unsigned long)len;
		if (bprm->p < bprm->argmin)
			goto out;

		while (len > 0) {
			unsigned long offset = pos % PAGE_SIZE;
			long bytes_to_copy;

			if (fatal_signal_pending(current)) {
				ret = -ERESTARTNOHAND;
				goto out;
			}
			cond_resched();
			if (offset == 0)
				offset = PAGE_SIZE;
			bytes_to_copy = (long)offset;
			if (bytes_to_copy > len)
				bytes_to_copy = len;
			offset -= (unsigned long)bytes_to_copy;
			pos -= (unsigned long)bytes_to_copy;
			str -= bytes_to_copy;
			len -= bytes_to_copy;

			if (!kmapped_page || kpos != (pos & PAGE_MASK)) {
				struct page *page = get_arg_page(bprm, pos, 1);

				if (!page) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page)
					put_page(kmapped_page);
				kmapped_page = page;
				kaddr = (char *)page_address(kmapped_page);
				kpos = pos & PAGE_MASK;
			}
			if (copy_from_user(kaddr + offset, str, (unsigned long)bytes_to_copy)) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
	ret = 0;
out:
	if (kmapped_page)
		put_page(kmapped_page);
	return ret;
}

extern "C" int copy_string_kernel(const char *arg, struct orvek_binprm *bprm)
{
	long len = (long)strnlen(arg, MAX_ARG_STRLEN) + 1;
	unsigned long pos = bprm->p;

	if (len > MAX_ARG_STRLEN)
		return -E2BIG;
	arg += len;
	bprm->p -= (unsigned long)len;
	if (bprm->p < bprm->argmin)
		return -E2BIG;
	while (len > 0) {
		unsigned long offset = pos % PAGE_SIZE;
		long bytes_to_copy = (long)(offset ? offset : PAGE_SIZE);

		if (bytes_to_copy > len)
			bytes_to_copy = len;
		arg -= bytes_to_copy;
		pos -= (unsigned long)bytes_to_copy;
		len -= bytes_to_copy;
		struct page *page = get_arg_page(bprm, pos, 1);

		if (!page)
			return -E2BIG;
		memcpy((char *)page_address(page) + (pos & ~PAGE_MASK), arg, (size_t)bytes_to_copy);
		put_page(page);
	}
	return 0;
}

static int copy_strings_kernel(int argc, const char *const *argv, struct orvek_binprm *bprm)
{
	while (argc-- > 0) {
		int ret = copy_string_kernel(argv[argc], bprm);

		if (ret < 0)
			return ret;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return 0;
}

extern "C" int remove_arg_zero(struct orvek_binprm *bprm)
{
	unsigned long offset;
	char *kaddr;
	struct page *page;

	if (!bprm->argc)
		return 0;
	do {
		offset = bprm->p & ~PAGE_MASK;
		page = get_arg_page(bprm, bprm->p, 0);
		if (!page)
			return -EFAULT;
		kaddr = (char *)page_address(page);
		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;
		put_page(page);
	} while (offset == PAGE_SIZE);
	bprm->p++;
	bprm->argc--;
	return 0;
}

extern "C" int bprm_change_interp(const char *interp, struct orvek_binprm *bprm)
{
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = kstrdup(interp, GFP_KERNEL);
	if (!bprm->interp) {
		bprm->interp = bprm->filename;
		return -ENOMEM;
	}
	return 0;
}

// ---- opening the program ----

static struct file *do_open_execat(int fd, struct filename *name, int flags)
{
	struct open_flags open_exec_flags = {
		.open_flag = O_LARGE_OFFSETS | O_OPEN_FOR_EXEC,
		.mode = 0,
		.acc_mode = MAY_EXEC,
		.intent = PWF_OPEN,
		.lookup_flags = PWF_FOLLOW,
	};
	struct file *file;
	int err;

	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_ALLOW_EMPTY))
		return (struct file *)ERR_PTR(-EINVAL);
	if (flags & AT_SYMLINK_NOFOLLOW)
		open_exec_flags.lookup_flags &= ~PWF_FOLLOW;
	if (flags & AT_ALLOW_EMPTY)
		open_exec_flags.lookup_flags |= PWF_EMPTY;

	file = do_filp_open(fd, name, &open_exec_flags, nullptr);
	if (IS_ERR(file))
		return file;

	err = -EACCES;
	if (WARN_ON_ONCE(!S_ISREG(file->f_inode->i_mode)))
		goto exit;
	if (path_noexec(&file->f_path))
		goto exit;
	err = deny_write_access(file);
	if (err)
		goto exit;
	// File-change notification of the open for exec comes with fsnotify.
	return file;
exit:
	fput(file);
	return (struct file *)ERR_PTR(err);
}

extern "C" struct file *open_exec(const char *name)
{
	struct filename *filename = getname_kernel(name);
	struct file *f = (struct file *)filename;

	if (!IS_ERR(filename)) {
		f = do_open_execat(AT_FDCWD, filename, 0);
		putname(filename);
	}
	return f;
}

// ---- credentials around the exec ----

static int prepare_bprm_creds(struct orvek_binprm *bprm)
{
	if (mutex_lock_interruptible(&current->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	bprm->cred = prepare_exec_creds();
	if (likely(bprm->cred))
		return 0;
	mutex_unlock(&current->signal->cred_guard_mutex);
	return -ENOMEM;
}

static void check_unsafe_exec(struct orvek_binprm *bprm)
{
	struct task_struct *p = current, *t;
	int n_fs;

	if (p->ptrace)
		bprm->unsafe |= LSM_UNSAFE_PTRACE;
	if (test_bit(PFA_NO_NEW_PRIVS, &p->atomic_flags))
		bprm->unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;

	n_fs = 1;
	spin_lock(&p->fs->lock);
	rcu_read_lock();
	for_each_thread(p, t) {
		if (t != p && t->fs == p->fs)
			n_fs++;
	}
	rcu_read_unlock();
	if (p->fs->users > n_fs)
		bprm->unsafe |= LSM_UNSAFE_SHARE;
	else
		p->fs->in_exec = 1;
	spin_unlock(&p->fs->lock);
}

static void clear_in_exec(void)
{
	struct fs_struct *fs = current->fs;

	spin_lock(&fs->lock);
	fs->in_exec = 0;
	spin_unlock(&fs->lock);
}

// ---- the format search ----

static int prepare_binprm(struct orvek_binprm *bprm)
{
	loff_t pos = 0;
	ssize_t ret;

	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	ret = kernel_read(bprm->file, bprm->buf, BINPRM_BUF_SIZE, &pos);
	return ret < 0 ? (int)ret : 0;
}

static int search_binary_handler(struct orvek_binprm *bprm)
{
	struct orvek_binfmt *fmt;
	int retval;

	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	retval = security_bprm_check(bprm);
	if (retval)
		return retval;

	retval = -ENOENT;
	// Every format is built in: none has a module to pin across the call,
	// and no module can supply a missing one.
	read_lock(&binfmt_lock);
	list_for_each_entry(fmt, &formats, lh) {
		read_unlock(&binfmt_lock);
		retval = fmt->load_binary(bprm);
		read_lock(&binfmt_lock);
		if (bprm->point_of_no_return || retval != -ENOEXEC) {
			read_unlock(&binfmt_lock);
			return retval;
		}
	}
	read_unlock(&binfmt_lock);
	return retval;
}

static int exec_binprm(struct orvek_binprm *bprm)
{
	int ret, depth;

	for (depth = 0;; depth++) {
		struct file *exec;

		if (depth > MAX_BINPRM_SEARCHES - 1)
			return -ELOOP;
		ret = search_binary_handler(bprm);
		if (ret < 0)
			return ret;
		if (!bprm->interpreter)
			break;
		exec = bprm->file;
		bprm->file = bprm->interpreter;
		bprm->interpreter = nullptr;
		allow_write_access(exec);
		if (unlikely(bprm->have_execfd)) {
			if (bprm->executable) {
				fput(exec);
				return -ENOEXEC;
			}
			bprm->executable = exec;
		} else {
			fput(exec);
		}
	}
	// Audit, the exec trace event, ptrace exec stops and the process-event
	// connector announce the exec once those services exist.
	return 0;
}

static int bprm_execve(struct orvek_binprm *bprm, int fd, struct filename *filename, int flags)
{
	struct file *file;
	int retval;

	retval = prepare_bprm_creds(bprm);
	if (retval)
		return retval;
	check_unsafe_exec(bprm);
	current->in_execve = 1;

	file = do_open_execat(fd, filename, flags);
	retval = (int)PTR_ERR(file);
	if (IS_ERR(file))
		goto out_unmark;

	bprm->file = file;
	if (bprm->fdpath && get_close_on_exec((unsigned int)fd))
		bprm->interp_flags |= BINPRM_FLAGS_PATH_INACCESSIBLE;

	retval = security_bprm_creds_for_exec(bprm);
	if (retval)
		goto out;
	retval = exec_binprm(bprm);
	if (retval < 0)
		goto out;

	current->fs->in_exec = 0;
	current->in_execve = 0;
	rseq_execve(current);
	return retval;

out:
	// Past the point of no return the old program is gone: the task dies.
	if (bprm->point_of_no_return && !fatal_signal_pending(current))
		force_fatal_sig(SIGSEGV);
out_unmark:
	clear_in_exec();
	current->in_execve = 0;
	return retval;
}

static int do_execveat_common(int fd, struct filename *filename, struct user_arg_ptr argv,
			      struct user_arg_ptr envp, int flags)
{
	struct orvek_binprm *bprm;
	int retval;

	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);

	// A set-user-ID change that went over RLIMIT_NPROC is refused at the
	// first exec after it.
	if ((current->flags & PF_NPROC_EXCEEDED) &&
	    is_rlimit_overlimit(current_ucounts(), UCOUNT_RLIMIT_NPROC, rlimit(RLIMIT_NPROC))) {
		retval = -EAGAIN;
		goto out_ret;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	bprm = alloc_bprm(fd, filename);
	if (IS_ERR(bprm)) {
		retval = (int)PTR_ERR(bprm);
		goto out_ret;
	}
	retval = count(argv, MAX_ARG_STRINGS);
	if (retval == 0)
		pr_warn_once("process '%s' launched '%s' with NULL argv: empty string added\n", current->comm,
			     bprm->filename);
	if (retval < 0)
		goto out_free;
	bprm->argc = retval;
	retval = count(envp, MAX_ARG_STRINGS);
	if (retval < 0)
		goto out_free;
	bprm->envc = retval;

	retval = bprm_stack_limits(bprm);
	if (retval < 0)
		goto out_free;
	retval = copy_string_kernel(bprm->filename, bprm);
	if (retval < 0)
		goto out_free;
	bprm->exec = bprm->p;
	retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out_free;
	retval = copy_strings(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out_free;
	// An empty argv still gives the program an argv[0].
	if (bprm->argc == 0) {
		retval = copy_string_kernel("", bprm);
		if (retval < 0)
			goto out_free;
		bprm->argc = 1;
	}
	retval = bprm_execve(bprm, fd, filename, flags);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

extern "C" int kernel_execve(const char *kernel_filename, const char *const *argv, const char *const *envp)
{
	struct filename *filename;
	struct orvek_binprm *bprm;
	int fd = AT_FDCWD;
	int retval;

	if (WARN_ON_ONCE(current->flags & PF_KTHREAD))
		return -EINVAL;
	filename = getname_kernel(kernel_filename);
	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);
	bprm = alloc_bprm(fd, filename);
	if (IS_ERR(bprm)) {
		retval = (int)PTR_ERR(bprm);
		goto out_ret;
	}
	retval = count_strings_kernel(argv);
	if (WARN_ON_ONCE(retval == 0))
		retval = -EINVAL;
	if (retval < 0)
		goto out_free;
	bprm->argc = retval;
	retval = count_strings_kernel(envp);
	if (retval < 0)
		goto out_free;
	bprm->envc = retval;

	retval = bprm_stack_limits(bprm);
	if (retval < 0)
		goto out_free;
	retval = copy_string_kernel(bprm->filename, bprm);
	if (retval < 0)
		goto out_free;
	bprm->exec = bprm->p;
	retval = copy_strings_kernel(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out_free;
	retval = copy_strings_kernel(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out_free;
	retval = bprm_execve(bprm, fd, filename, 0);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

static int do_execve(struct filename *filename, const char __user *const __user *argv,
		     const char __user *const __user *envp)
{
	struct user_arg_ptr a = {.is_compat = false, .ptr = {.native = argv}};
	struct user_arg_ptr e = {.is_compat = false, .ptr = {.native = envp}};

	return do_execveat_common(AT_FDCWD, filename, a, e, 0);
}

static int do_execveat(int fd, struct filename *filename, const char __user *const __user *argv,
		       const char __user *const __user *envp, int flags)
{
	struct user_arg_ptr a = {.is_compat = false, .ptr = {.native = argv}};
	struct user_arg_ptr e = {.is_compat = false, .ptr = {.native = envp}};

	return do_execveat_common(fd, filename, a, e, flags);
}

static int compat_do_execveat(int fd, struct filename *filename, u32 argv, u32 envp, int flags)
{
	struct user_arg_ptr a = {.is_compat = true, .ptr = {.compat = (const u32 __user *)(unsigned long)argv}};
	struct user_arg_ptr e = {.is_compat = true, .ptr = {.compat = (const u32 __user *)(unsigned long)envp}};

	return do_execveat_common(fd, filename, a, e, flags);
}

extern "C" long __x64_sys_execve(const struct pt_regs *regs)
{
	return do_execve(getname((const char __user *)regs->di), (const char __user *const __user *)regs->si,
			 (const char __user *const __user *)regs->dx);
}

extern "C" long __x64_sys_execveat(const struct pt_regs *regs)
{
	int flags = (int)regs->r8;

	return do_execveat((int)regs->di, getname_uflags((const char __user *)regs->si, flags),
			   (const char __user *const __user *)regs->dx, (const char __user *const __user *)regs->r10,
			   flags);
}

extern "C" long __ia32_compat_sys_execve(const struct pt_regs *regs)
{
	return compat_do_execveat(AT_FDCWD, getname((const char __user *)(regs->bx & 0xffffffffUL)),
				  (u32)regs->cx, (u32)regs->dx, 0);
}

extern "C" long __ia32_compat_sys_execveat(const struct pt_regs *regs)
{
	int flags = (int)regs->di;

	return compat_do_execveat((int)regs->bx, getname_uflags((const char __user *)(regs->cx & 0xffffffffUL), flags),
				  (u32)regs->dx, (u32)regs->si, flags);
}

// ---- the point of no return and the new process image ----

// Dumpable state: the two low bits of mm->flags, changed with a
// compare-and-swap so that readers see either value.
extern "C" void set_dumpable(struct mm_struct *mm, int value)
{
	if (WARN_ON((unsigned)value > SUID_DUMP_ROOT))
		return;
	unsigned long old = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED);
	unsigned long nw;

	do {
		nw = (old & ~((1UL << MMF_DUMPABLE_BITS) - 1)) | (unsigned long)value;
	} while (!__atomic_compare_exchange_n(&mm->flags, &old, nw, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

extern "C" int get_dumpable(struct mm_struct *mm)
{
	return (int)(__atomic_load_n(&mm->flags, __ATOMIC_RELAXED) & ((1UL << MMF_DUMPABLE_BITS) - 1));
}

int suid_dumpable = SUID_DUMP_DISABLE;

extern "C" void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec)
{
	(void)exec;
	task_lock(tsk);
	strscpy_pad(tsk->comm, buf, sizeof(tsk->comm));
	task_unlock(tsk);
}

// A task's command name, as kernel threads rename themselves (workers on
// changing role) and as exec names a program's task.
extern "C" void set_task_comm(struct task_struct *tsk, const char *from)
{
	__set_task_comm(tsk, from, false);
}

extern "C" char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	task_lock(tsk);
	strscpy_pad(buf, tsk->comm, buf_size);
	task_unlock(tsk);
	return buf;
}

// Kills the other threads of the group and waits until the caller is its
// only member, taking over the leader's identity when it is not the leader.
static int de_thread(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	struct sighand_struct *oldsighand = tsk->sighand;
	spinlock_t *lock = &oldsighand->siglock;

	if (thread_group_empty(tsk))
		goto no_thread_group;

	spin_lock_irq(lock);
	if ((sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exec_task) {
		spin_unlock_irq(lock);
		return -EAGAIN;
	}
	sig->group_exec_task = tsk;
	sig->notify_count = zap_other_threads(tsk);
	if (!thread_group_leader(tsk))
		sig->notify_count--;
	while (sig->notify_count) {
		__set_current_state(TASK_KILLABLE);
		spin_unlock_irq(lock);
		schedule();
		if (fatal_signal_pending(tsk))
			goto killed;
		spin_lock_irq(lock);
	}
	spin_unlock_irq(lock);

	if (!thread_group_leader(tsk)) {
		struct task_struct *leader = tsk->group_leader;

		for (;;) {
			write_lock_irq(&tasklist_lock);
			sig->notify_count = -1;
			if (likely(leader->exit_state))
				break;
			__set_current_state(TASK_KILLABLE);
			write_unlock_irq(&tasklist_lock);
			schedule();
			if (fatal_signal_pending(tsk))
				goto killed;
		}
		tsk->start_time = leader->start_time;
		tsk->start_boottime = leader->start_boottime;
		exchange_tids(tsk, leader);
		transfer_pid(leader, tsk, PIDTYPE_TGID);
		transfer_pid(leader, tsk, PIDTYPE_PGID);
		transfer_pid(leader, tsk, PIDTYPE_SID);
		list_replace_init(&leader->tasks, &tsk->tasks);
		list_replace_init(&leader->sibling, &tsk->sibling);
		tsk->group_leader = tsk;
		leader->group_leader = tsk;
		tsk->exit_signal = SIGCHLD;
		leader->exit_signal = -1;
		BUG_ON(leader->exit_state != EXIT_ZOMBIE);
		leader->exit_state = EXIT_DEAD;
		if (unlikely(leader->ptrace))
			__wake_up_parent(leader, leader->parent);
		write_unlock_irq(&tasklist_lock);
		release_task(leader);
	}
	sig->group_exec_task = nullptr;
	sig->notify_count = 0;
no_thread_group:
	tsk->exit_signal = SIGCHLD;
	return 0;

killed:
	read_lock(&tasklist_lock);
	sig->group_exec_task = nullptr;
	sig->notify_count = 0;
	read_unlock(&tasklist_lock);
	return -EAGAIN;
}

static int unshare_sighand(struct task_struct *me)
{
	struct sighand_struct *oldsighand = me->sighand;

	if (refcount_read(&oldsighand->count) != 1) {
		struct sighand_struct *newsighand = alloc_sighand_struct();

		if (!newsighand)
			return -ENOMEM;
		refcount_set(&newsighand->count, 1);
		write_lock_irq(&tasklist_lock);
		spin_lock(&oldsighand->siglock);
		memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));
		rcu_assign_pointer(me->sighand, newsighand);
		spin_unlock(&oldsighand->siglock);
		write_unlock_irq(&tasklist_lock);
		__cleanup_sighand(oldsighand);
	}
	return 0;
}

// Makes the descriptor table private to the caller before the
// close-on-exec descriptors go.
static int unshare_files(void)
{
	struct task_struct *task = current;
	struct files_struct *old = task->files, *copy;

	if (atomic_read(&old->count) == 1)
		return 0;
	copy = dup_fd(old, nullptr);
	if (IS_ERR(copy))
		return (int)PTR_ERR(copy);
	task_lock(task);
	task->files = copy;
	task_unlock(task);
	put_files_struct(old);
	return 0;
}

static int exec_mmap(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm, *active_mm;
	int ret;

	old_mm = current->mm;
	exec_mm_release(tsk, old_mm);
	if (old_mm)
		sync_mm_rss(old_mm);

	ret = down_write_killable(&tsk->signal->exec_update_lock);
	if (ret)
		return ret;
	if (old_mm) {
		ret = mmap_read_lock_killable(old_mm);
		if (ret) {
			up_write(&tsk->signal->exec_update_lock);
			return ret;
		}
	}

	task_lock(tsk);
	membarrier_exec_mmap(mm);
	local_irq_disable();
	active_mm = tsk->active_mm;
	tsk->active_mm = mm;
	tsk->mm = mm;
	switch_mm_irqs_off(active_mm, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);

	if (old_mm) {
		mmap_read_unlock(old_mm);
		unsigned long hiwater = max_t(unsigned long, old_mm->hiwater_rss, get_mm_rss(old_mm));

		if (tsk->signal->maxrss < hiwater)
			tsk->signal->maxrss = hiwater;
		mmput(old_mm);
		return 0;
	}
	mmdrop(active_mm);
	return 0;
}

extern "C" void would_dump(struct orvek_binprm *bprm, struct file *file)
{
	// An unreadable program must not be read back through a core dump or
	// a tracer.
	if (inode_permission(nullptr, file->f_inode, MAY_READ) < 0)
		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;
}

// Set-user-ID and set-group-ID bits of the program decide the new
// effective IDs, unless the mount or no_new_privs forbid it.
static void bprm_fill_uid(struct orvek_binprm *bprm, struct file *file)
{
	struct inode *inode = file->f_inode;
	umode_t mode;
	kuid_t uid;
	kgid_t gid;

	// A set-ID program on a nosuid mount runs with the caller's IDs.
	if (file->f_path.mnt->mnt_flags & MTF_NOSUID)
		return;
	if (test_bit(PFA_NO_NEW_PRIVS, &current->atomic_flags))
		return;
	mode = READ_ONCE(inode->i_mode);
	if (!(mode & (S_ISUID_BIT | S_ISGID_BIT)))
		return;

	inode_lock(inode);
	mode = inode->i_mode;
	uid = inode->i_uid;
	gid = inode->i_gid;
	int err = inode_permission(nullptr, inode, MAY_EXEC);
	inode_unlock(inode);
	if (err)
		return;
	if (!kuid_has_mapping(bprm->cred->user_ns, uid) || !kgid_has_mapping(bprm->cred->user_ns, gid))
		return;
	if (mode & S_ISUID_BIT) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->euid = uid;
	}
	if ((mode & (S_ISGID_BIT | S_IXGRP_BIT)) == (S_ISGID_BIT | S_IXGRP_BIT)) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->egid = gid;
	}
}

static int bprm_creds_from_file(struct orvek_binprm *bprm)
{
	struct file *file = bprm->execfd_creds ? bprm->executable : bprm->file;

	bprm_fill_uid(bprm, file);
	return security_bprm_creds_from_file(bprm, file);
}

extern "C" int begin_new_exec(struct orvek_binprm *bprm)
{
	struct task_struct *me = current;
	int retval;

	retval = bprm_creds_from_file(bprm);
	if (retval)
		return retval;

	bprm->point_of_no_return = 1;

	retval = de_thread(me);
	if (retval)
		goto out;
	// io_uring cancels the task's requests here once it exists.
	retval = unshare_files();
	if (retval)
		goto out;
	do_close_on_exec(me->files);

	retval = set_mm_exe_file(bprm->mm, bprm->file);
	if (retval)
		goto out;
	would_dump(bprm, bprm->file);
	if (bprm->have_execfd)
		would_dump(bprm, bprm->executable);

	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		goto out;
	bprm->mm = nullptr;

	spin_lock_irq(&me->sighand->siglock);
	posix_cpu_timers_exit(me);
	spin_unlock_irq(&me->sighand->siglock);
	exit_itimers(me);
	flush_itimer_signals();

	retval = unshare_sighand(me);
	if (retval)
		goto out_unlock;

	me->flags &= ~(PF_RANDOMIZE | PF_FORKNOEXEC | PF_NOFREEZE | PF_NO_SETAFFINITY);
	flush_thread();
	me->personality &= ~bprm->per_clear;
	// System-call user dispatch comes with its service; nothing to clear.

	if (bprm->secureexec) {
		me->pdeath_signal = 0;
		if (bprm->rlim_stack.rlim_cur > _STK_LIM)
			bprm->rlim_stack.rlim_cur = _STK_LIM;
	}
	me->sas_ss_sp = 0;
	me->sas_ss_size = 0;

	if ((bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP) || !uid_eq(current_euid(), current_uid()) ||
	    !gid_eq(current_egid(), current_gid()))
		set_dumpable(me->mm, suid_dumpable);
	else
		set_dumpable(me->mm, SUID_DUMP_USER);
	// Performance monitoring hears of the exec once it exists.

	if (bprm->comm_from_dentry) {
		rcu_read_lock();
		__set_task_comm(me, (const char *)READ_ONCE(bprm->file->f_path.dentry->d_name.name), true);
		rcu_read_unlock();
	} else {
		const char *name = strrchr(bprm->filename, '/');

		__set_task_comm(me, name ? name + 1 : bprm->filename, true);
	}

	WRITE_ONCE(me->self_exec_id, me->self_exec_id + 1);
	flush_signal_handlers(me, 0);

	retval = set_cred_ucounts(bprm->cred);
	if (retval < 0)
		goto out_unlock;
	security_bprm_committing_creds(bprm);
	commit_creds(bprm->cred);
	bprm->cred = nullptr;

	// Inherited performance events are detached here for a program that
	// is not dumpable, once performance monitoring exists.
	security_bprm_committed_creds(bprm);

	if (bprm->have_execfd) {
		retval = get_unused_fd_flags(0);
		if (retval < 0)
			goto out_unlock;
		fd_install((unsigned int)retval, bprm->executable);
		bprm->executable = nullptr;
		bprm->execfd = retval;
	}
	return 0;

out_unlock:
	up_write(&me->signal->exec_update_lock);
	if (!bprm->cred)
		mutex_unlock(&me->signal->cred_guard_mutex);
out:
	return retval;
}

extern "C" void setup_new_exec(struct orvek_binprm *bprm)
{
	struct task_struct *me = current;

	arch_pick_mmap_layout(me->mm, &bprm->rlim_stack);
	// x86 keeps no per-exec architecture state beyond the thread flush.
	me->mm->task_size = TASK_SIZE;
	up_write(&me->signal->exec_update_lock);
	mutex_unlock(&me->signal->cred_guard_mutex);
}

extern "C" void finalize_exec(struct orvek_binprm *bprm)
{
	task_lock(current->group_leader);
	current->signal->rlim[RLIMIT_STACK] = bprm->rlim_stack;
	task_unlock(current->group_leader);
}

extern "C" void set_binfmt(struct orvek_binfmt *new_fmt)
{
	current->mm->binfmt = new_fmt;
}

// Moves the argument area down by shift (a 32-bit program's stack top lies
// far below the 64-bit one the strings were copied under): the area first
// covers both ranges, the page-table entries move, the tables of the old
// range are freed and the area shrinks to the new range. Map lock held
// for writing.
static int shift_arg_pages(struct vm_area_struct *vma, unsigned long shift)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start, old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift, new_end = old_end - shift;
	struct vm_area_struct *next;
	struct mmu_gather tlb;

	if (vma != find_vma(mm, new_start))
		return -EFAULT;
	if (__vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr, nullptr))
		return -ENOMEM;
	if (length != move_page_tables(vma, old_start, vma, new_start, length, false))
		return -ENOMEM;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm);
	next = find_vma(mm, old_end);
	if (new_end > old_start)
		free_pgd_range(&tlb, new_end, old_end, new_end, next ? next->vm_start : 0);
	else
		free_pgd_range(&tlb, old_start, old_end, new_end, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb);

	return __vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr, nullptr);
}

// Places the argument stack at its final top, fixes its flags and leaves
// room below it for the program's first pushes.
extern "C" int setup_arg_pages(struct orvek_binprm *bprm, unsigned long stack_top, int executable_stack)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = bprm->vma;
	unsigned long stack_shift, stack_base, stack_size, rlim_stack, vm_flags;
	int ret = 0;

	stack_top = arch_align_stack(stack_top);
	stack_top = PAGE_ALIGN(stack_top);
	if (unlikely(stack_top < mmap_min_addr) || unlikely(vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr))
		return -ENOMEM;
	stack_shift = vma->vm_end - stack_top;

	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	if (bprm->loader)
		bprm->loader -= stack_shift;
	bprm->exec -= stack_shift;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	vm_flags = VM_STACK_FLAGS;
	if (unlikely(executable_stack == EXSTACK_ENABLE_X))
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DISABLE_X)
		vm_flags &= ~VM_EXEC;
	else if (current->personality & READ_IMPLIES_EXEC)
		vm_flags |= VM_EXEC;
	vm_flags |= mm->def_flags;
	vm_flags |= VM_STACK_INCOMPLETE_SETUP;
	{
		struct mmu_gather tlb;
		struct vm_area_struct *prev = nullptr;

		tlb_gather_mmu(&tlb, mm);
		ret = mprotect_fixup(&tlb, vma, &prev, vma->vm_start, vma->vm_end, vm_flags);
		tlb_finish_mmu(&tlb);
		if (ret)
			goto out_unlock;
		vma = prev;
	}
	if (vma->vm_flags & VM_EXEC)
		pr_warn_once("process '%s' started with executable stack\n", bprm->filename);
	if (stack_shift) {
		ret = shift_arg_pages(vma, stack_shift);
		if (ret)
			goto out_unlock;
	}
	vma->vm_flags &= ~VM_STACK_INCOMPLETE_SETUP;

	stack_size = vma->vm_end - vma->vm_start;
	rlim_stack = bprm->rlim_stack.rlim_cur & PAGE_MASK;
	if (stack_size + STACK_EXPAND_BYTES > rlim_stack)
		stack_base = vma->vm_end - rlim_stack;
	else
		stack_base = vma->vm_start - STACK_EXPAND_BYTES;
	mm->start_stack = bprm->p;
	ret = expand_downwards(vma, stack_base) ? -EFAULT : 0;
out_unlock:
	mmap_write_unlock(mm);
	return ret;
}

// ---- start-up ----

static int __init init_exec_formats(void)
{
	init_script_binfmt();
	init_elf_binfmt();
	init_compat_elf_binfmt();
	return 0;
}
core_initcall(init_exec_formats);

// The bounded integer handler, then the core-dump safety check, on reads
// as well as writes.
static int proc_dointvec_minmax_coredump(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
					 loff_t *ppos)
{
	int error = proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	if (!error)
		validate_coredump_safety();
	return error;
}

static struct ctl_table fs_exec_sysctls[] = {
	{
		.procname = "suid_dumpable",
		.data = &suid_dumpable,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax_coredump,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_TWO,
	},
	{},
};

static int __init init_fs_exec_sysctls(void)
{
	register_sysctl_init("fs", fs_exec_sysctls);
	return 0;
}
fs_initcall(init_fs_exec_sysctls);
