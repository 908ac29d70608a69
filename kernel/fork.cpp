// Task creation: the descriptor and stack caches, copy_process with its
// unwinding, kernel_clone and its callers, and the release of a task.
//
// Locking: tasklist_lock (write, interrupts off) guards nr_threads, the
// family and thread lists, the task list and the PID links; it is taken
// before a parent's siglock. cached_stacks is touched only by the local
// CPU with atomic exchanges. Locks that disable interrupts save and
// restore them: creation also runs during boot, before interrupts are on.
#include <orvek/posix-timers.h>
#include <orvek/fdtable.h>
#include <orvek/fs_struct.h>
#include <orvek/bitops.h>
#include <orvek/irqflags.h>
#include <orvek/bug.h>
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/futex.h>
#include <orvek/rseq.h>
#include <orvek/err.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kthread.h>
#include <orvek/ktime.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/futex.h>
#include <orvek/mmzone.h>
#include <orvek/nsproxy.h>
#include <orvek/percpu.h>
#include <orvek/path.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/random.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/tty.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/jobctl.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/signalfd.h>
#include <orvek/sched/task.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/timekeeping.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>
#include <orvek/resource.h>
#include <orvek/uaccess.h>
#include <orvek/vmalloc.h>
#include <orvek/vmstat.h>
#include <arch/mmu_context.h>
#include <arch/ptrace.h>
#include <arch/uaccess.h>

#define THREAD_STACK_PAGES (THREAD_SIZE / PAGE_SIZE)
#define NR_CACHED_STACKS 2
#define MAX_THREADS 0x3fffffff
#define ERESTARTNOINTR 513
// ptrace: the tracee is seized rather than attached; ptrace event bits.
#define PT_PTRACED 0x00000001
#define PTRACE_EVENT_FORK 1
#define PTRACE_EVENT_VFORK 2
#define PTRACE_EVENT_CLONE 3

extern "C" {
DEFINE_RWLOCK(tasklist_lock);
int nr_threads;		// under tasklist_lock
int max_threads;
unsigned long total_forks;  // under tasklist_lock
int fork_fail_step;
}

static DEFINE_PER_CPU(unsigned long, process_counts);  // under tasklist_lock
static DEFINE_PER_CPU(struct vm_struct *, cached_stacks[NR_CACHED_STACKS]);

static struct kmem_cache *task_struct_cachep;
static struct kmem_cache *mm_cachep;
static struct kmem_cache *vm_area_cachep;
static struct kmem_cache *signal_cachep;
static struct kmem_cache *sighand_cachep;

// A step of copy_process whose service fails by the test hook's choice.
static inline int fork_injected(int step)
{
	return unlikely(fork_fail_step == step) ? -ENOMEM : 0;
}

extern "C" int nr_processes(void)
{
	unsigned long total = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		total += per_cpu(process_counts, cpu);
	return (int)total;
}

// The task list (thread-group leaders, headed by init_task) and each
// group's thread list; readers hold RCU or tasklist_lock.
extern "C" struct task_struct *next_task(struct task_struct *p)
{
	return list_entry(rcu_dereference(p->tasks.next), struct task_struct, tasks);
}

extern "C" struct task_struct *next_thread(struct task_struct *t)
{
	struct list_head *n = rcu_dereference(t->thread_node.next);
	return n == &t->signal->thread_head ? nullptr : list_entry(n, struct task_struct, thread_node);
}

extern "C" unsigned long *end_of_stack(const struct task_struct *tsk)
{
	return (unsigned long *)tsk->stack;
}

extern "C" void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

// ---- kernel stacks ----

static void account_kernel_stack(struct task_struct *tsk, int account)
{
	struct vm_struct *vm = tsk->stack_vm_area;
	unsigned long flags;

	local_irq_save(flags);
	for (unsigned int i = 0; i < THREAD_STACK_PAGES; i++)
		mod_node_page_state(page_pgdat(vm->pages[i]), NR_KERNEL_STACK_KB,
				    account * (long)(PAGE_SIZE / 1024));
	local_irq_restore(flags);
}

extern "C" void exit_task_stack_account(struct task_struct *tsk)
{
	account_kernel_stack(tsk, -1);
}

static bool try_release_thread_stack_to_cache(struct vm_struct *vm)
{
	bool cached = false;

	preempt_disable();
	for (int i = 0; i < NR_CACHED_STACKS && !cached; i++) {
		struct vm_struct *expected = nullptr;
		cached = __atomic_compare_exchange_n(this_cpu_ptr(&cached_stacks[i]), &expected, vm, false,
						     __ATOMIC_RELAXED, __ATOMIC_RELAXED);
	}
	preempt_enable();
	return cached;
}

static int alloc_thread_stack_node(struct task_struct *tsk, int node)
{
	struct vm_struct *vm = nullptr;
	void *stack;

	preempt_disable();
	for (int i = 0; i < NR_CACHED_STACKS && !vm; i++)
		vm = __atomic_exchange_n(this_cpu_ptr(&cached_stacks[i]), nullptr, __ATOMIC_RELAXED);
	preempt_enable();

	if (vm) {
		stack = vm->addr;
		memset(stack, 0, THREAD_SIZE);
	} else {
		stack = __vmalloc_node(THREAD_SIZE, THREAD_SIZE, GFP_KERNEL | __GFP_ZERO, node,
				       __builtin_return_address(0));
		if (!stack)
			return -ENOMEM;
		vm = find_vm_area(stack);
	}
	BUG_ON(vm->nr_pages != THREAD_STACK_PAGES);
	tsk->stack_vm_area = vm;
	tsk->stack = stack;
	return 0;
}

static void free_thread_stack(struct task_struct *tsk)
{
	if (!try_release_thread_stack_to_cache(tsk->stack_vm_area))
		vfree(tsk->stack);
	tsk->stack = nullptr;
	tsk->stack_vm_area = nullptr;
}

extern "C" void *try_get_task_stack(struct task_struct *tsk)
{
	return refcount_inc_not_zero(&tsk->stack_refcount) ? tsk->stack : nullptr;
}

// The stack goes only with a dead task: anything else still runs on it.
extern "C" void put_task_stack(struct task_struct *tsk)
{
	if (!refcount_dec_and_test(&tsk->stack_refcount))
		return;
	if (WARN_ON(__atomic_load_n(&tsk->__state, __ATOMIC_RELAXED) != TS_DEAD))
		return;
	free_thread_stack(tsk);
}

// ---- release ----

extern "C" void free_task(struct task_struct *tsk)
{
	WARN_ON_ONCE(refcount_read(&tsk->stack_refcount) != 0);
	if (tsk->flags & PF_KTHREAD)
		free_kthread_struct(tsk);
	kmem_cache_free(task_struct_cachep, tsk);
}

static void free_signal_struct(struct signal_struct *sig)
{
	kmem_cache_free(signal_cachep, sig);
}

static void put_signal_struct(struct signal_struct *sig)
{
	if (refcount_dec_and_test(&sig->sigcnt))
		free_signal_struct(sig);
}

extern "C" void __cleanup_sighand(struct sighand_struct *sighand)
{
	if (refcount_dec_and_test(&sighand->count)) {
		signalfd_cleanup(sighand);
		kmem_cache_free(sighand_cachep, sighand);
	}
}

// A handler table from the cache, whose constructor set up its lock and
// wait queue; the caller fills the count and the actions. Exec uses it to
// make a shared table private.
extern "C" struct sighand_struct *alloc_sighand_struct(void)
{
	return (struct sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
}

extern "C" void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(refcount_read(&tsk->usage));
	WARN_ON(tsk == current);

	exit_creds(tsk);
	put_signal_struct(tsk->signal);
	free_task(tsk);
}

extern "C" void __put_task_struct_rcu_cb(struct rcu_head *rhp)
{
	__put_task_struct(container_of(rhp, struct task_struct, rcu));
}

extern "C" void get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
}

extern "C" void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}

static void delayed_put_task_struct(struct rcu_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);
	put_task_struct(tsk);
}

extern "C" void put_task_struct_rcu_user(struct task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users))
		call_rcu(&task->rcu, delayed_put_task_struct);
}

static void __delayed_free_task(struct rcu_head *rhp)
{
	free_task(container_of(rhp, struct task_struct, rcu));
}

// ---- boot ----

static void __init set_max_threads(void)
{
	u64 nr_pages = totalram_pages();
	u64 threads;

	if (fls64(nr_pages) + fls64(PAGE_SIZE) > 64)
		threads = MAX_THREADS;
	else
		threads = nr_pages * PAGE_SIZE / (8 * THREAD_SIZE);
	if (threads > MAX_THREADS)
		threads = MAX_THREADS;
	max_threads = (int)max_t(u64, threads, 20);
}

extern "C" void __init fork_init(void)
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 64,
					       SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	set_max_threads();
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		init_user_ns.ucount_max[i] = max_threads / 2;
	for (int i = 0; i < UCOUNT_RLIMIT_COUNTS; i++)
		set_userns_rlimit_max(&init_user_ns, (enum rlimit_type)i, ~0UL);
	// The boot task's process and pending-signal limits scale with the
	// memory that task structures may use.
	init_task.signal->rlim[RLIMIT_NPROC].rlim_cur = max_threads / 2;
	init_task.signal->rlim[RLIMIT_NPROC].rlim_max = max_threads / 2;
	init_task.signal->rlim[RLIMIT_SIGPENDING] = init_task.signal->rlim[RLIMIT_NPROC];
	// The stack cache's teardown when a CPU goes offline comes with CPU
	// hotplug.
}

static void sighand_ctor(void *data)
{
	struct sighand_struct *sighand = (struct sighand_struct *)data;
	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

extern "C" void __init proc_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_struct), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU | SLAB_ACCOUNT,
					   sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 8, SLAB_PANIC | SLAB_ACCOUNT,
					   nullptr);
	nsproxy_cache_init();
	files_struct_cache_init();
	fs_struct_cache_init();
}

// ---- address spaces ----
//
// mm_users counts the users of an address space (tasks, temporary
// holders); the areas and page tables live while it is above zero, and the
// last mmput tears them down. mm_count counts references to the object;
// the users together hold one, and the last mmdrop frees it.


extern "C" {
// The flag word of an address space created by a task that has none.
unsigned long default_dump_filter = 0xcc;
atomic64_t last_mm_ctx_id = ATOMIC64_INIT(1);
const struct vm_operations_struct dummy_vm_ops = {};
}

extern "C" void __init mm_cache_init(void)
{
	unsigned int mm_size = (unsigned int)(sizeof(struct mm_struct) + cpumask_size());

	mm_cachep = kmem_cache_create_usercopy("mm_struct", mm_size, 64, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
					       offsetof(struct mm_struct, saved_auxv),
					       sizeof(((struct mm_struct *)nullptr)->saved_auxv), nullptr);
}

static inline void free_mm(struct mm_struct *mm)
{
	kmem_cache_free(mm_cachep, mm);
}

extern "C" struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	mt_init_flags(&mm->mm_mt, MM_MT_FLAGS);
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	seqcount_init(&mm->write_protect_seq);
	init_rwsem(&mm->mmap_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->map_count = 0;
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->locked_vm = 0;
	atomic64_set(&mm->pinned_vm, 0);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		atomic_long_set(&mm->rss_stat.count[i], 0);
	spin_lock_init(&mm->page_table_lock);
	spin_lock_init(&mm->arg_lock);
	cpumask_clear(mm_cpumask(mm));
	mm->owner = p;
	mm->exe_file = nullptr;
	spin_lock_init(&mm->ioctx_lock);
	mm->ioctx_table = nullptr;
	atomic_set(&mm->tlb_flush_pending, 0);
	mm->pasid = 0xFFFFFFFFu;
	mm->notifier_subscriptions = nullptr;
	mm->uprobes_state.xol_area = nullptr;
	atomic_long_set(&mm->hugetlb_usage, 0);

	if (current->mm) {
		mm->flags = current->mm->flags & MMF_INIT_MASK;
		mm->def_flags = current->mm->def_flags & VM_NOHUGEPAGE;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}

	mm->pgd = pgd_alloc(mm);
	if (unlikely(!mm->pgd)) {
		free_mm(mm);
		return nullptr;
	}
	init_new_context(p, mm);
	mm->user_ns = user_ns ? get_user_ns(user_ns) : nullptr;
	INIT_LIST_HEAD(&mm->lru_gen.list);
	mm->lru_gen.bitmap = 0;
	mm->lru_gen.memcg = nullptr;
	return mm;
}

extern "C" struct mm_struct *mm_alloc(void)
{
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	memset(mm, 0, sizeof(*mm));
	return mm_init(mm, current, current_user_ns());
}

static void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = atomic_long_read(&mm->rss_stat.count[i]);

		if (unlikely(x))
			printk(KERN_ALERT "BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", mm,
			       resident_page_types[i], x);
	}
	if (mm_pgtables_bytes(mm))
		printk(KERN_ALERT "BUG: non-zero pgtables_bytes on freeing mm: %ld\n",
		       atomic_long_read(&mm->pgtables_bytes));
}

// Called when the last object reference goes: the structure, its page
// directory and its context are freed.
extern "C" void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	pgd_free(mm, mm->pgd);
	destroy_context_ldt(mm);
	// MMU-notifier subscriptions cannot exist yet: nothing registers them.
	check_mm(mm);
	if (mm->user_ns)
		put_user_ns(mm->user_ns);
	mm->pasid = 0xFFFFFFFFu;
	free_mm(mm);
}

extern "C" void mmgrab(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_count);
}

extern "C" void mmdrop(struct mm_struct *mm)
{
	if (unlikely(atomic_dec_and_test(&mm->mm_count)))
		__mmdrop(mm);
}

extern "C" void mmdrop_async_fn(struct work_struct *work)
{
	__mmdrop(container_of(work, struct mm_struct, async_put_work));
}

extern "C" void mmget(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_users);
}

extern "C" bool mmget_not_zero(struct mm_struct *mm)
{
	return atomic_inc_not_zero(&mm->mm_users);
}

// The last user is gone: the areas and page tables go, then the users'
// object reference.
static void __mmput(struct mm_struct *mm)
{
	// User probes, asynchronous I/O, same-page merging and huge-page
	// collapse keep no state yet; their exit calls come with them.
	exit_mmap(mm);
	set_mm_exe_file(mm, nullptr);
	// No address space joins the swap list until swap exists.
	WARN_ON_ONCE(!list_empty(&mm->mmlist));
	mm->binfmt = nullptr;
	mmdrop(mm);
}

// A program file denies writes to its inode for as long as an address
// space runs it: i_writecount stays at zero or below, so an open for
// writing gets -ETXTBSY. Each address space holding the file holds one
// denial, returned when the file is replaced or the space torn down.
static int exe_file_deny_write_access(struct file *file)
{
	struct inode *inode = file->f_inode;
	int v = atomic_read(&inode->i_writecount);

	do {
		if (v > 0)
			return -EACCES;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v - 1));
	return 0;
}

static void exe_file_allow_write_access(struct file *file)
{
	atomic_inc(&file->f_inode->i_writecount);
}

// The program file of an address space, with a reference; set by exec
// before the address space is installed, dropped at its last user.
extern "C" int set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file)
{
	struct file *old_exe_file = mm->exe_file;

	if (new_exe_file) {
		if (exe_file_deny_write_access(new_exe_file))
			return -EACCES;
		get_file(new_exe_file);
	}
	rcu_assign_pointer(mm->exe_file, new_exe_file);
	if (old_exe_file) {
		exe_file_allow_write_access(old_exe_file);
		fput(old_exe_file);
	}
	return 0;
}

// prctl's replacement of a live address space's program file. It is
// refused while the old program is still mapped: the file would then no
// longer name what runs.
extern "C" int replace_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file)
{
	struct file *old_exe_file = get_mm_exe_file(mm);
	int ret = 0;

	if (old_exe_file) {
		mmap_read_lock(mm);
		for (struct vm_area_struct *vma = find_vma(mm, 0); vma && !ret; vma = find_vma(mm, vma->vm_end)) {
			if (vma->vm_file && path_equal(&vma->vm_file->f_path, &old_exe_file->f_path))
				ret = -EBUSY;
		}
		mmap_read_unlock(mm);
		fput(old_exe_file);
		if (ret)
			return ret;
	}
	if (exe_file_deny_write_access(new_exe_file))
		return -EACCES;
	get_file(new_exe_file);
	old_exe_file = xchg(&mm->exe_file, new_exe_file);
	if (old_exe_file) {
		mmap_read_lock(mm);
		exe_file_allow_write_access(old_exe_file);
		fput(old_exe_file);
		mmap_read_unlock(mm);
	}
	return 0;
}

extern "C" struct file *get_mm_exe_file(struct mm_struct *mm)
{
	struct file *exe_file;

	rcu_read_lock();
	exe_file = rcu_dereference(mm->exe_file);
	if (exe_file && !atomic_long_inc_not_zero(&exe_file->f_count))
		exe_file = nullptr;
	rcu_read_unlock();
	return exe_file;
}

extern "C" void mmput(struct mm_struct *mm)
{
	might_sleep();
	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

static void mmput_async_fn(struct work_struct *work)
{
	__mmput(container_of(work, struct mm_struct, async_put_work));
}

extern "C" void mmput_async(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users)) {
		INIT_WORK(&mm->async_put_work, mmput_async_fn);
		schedule_work(&mm->async_put_work);
	}
}

extern "C" struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm;

	task_lock(task);
	mm = task->mm;
	if (mm) {
		if (task->flags & PF_KTHREAD)
			mm = nullptr;
		else
			mmget(mm);
	}
	task_unlock(task);
	return mm;
}

// ---- memory areas ----

extern "C" struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);

	if (!vma)
		return nullptr;
	memset(vma, 0, sizeof(*vma));
	vma->vm_mm = mm;
	vma->vm_ops = &dummy_vm_ops;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	return vma;
}

static void free_anon_vma_name(struct kref *kref)
{
	kfree(container_of(kref, struct anon_vma_name, kref));
}

extern "C" struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	struct vm_area_struct *copy = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);

	if (!copy)
		return nullptr;
	*copy = *orig;
	INIT_LIST_HEAD(&copy->anon_vma_chain);
	if (!orig->vm_file && orig->anon_name) {
		struct anon_vma_name *name = orig->anon_name;

		// A name shared by too many areas gets a private copy rather
		// than a count that could wrap.
		if (refcount_read(&name->kref.refcount) < 0x7FFFFFFF) {
			kref_get(&name->kref);
		} else {
			size_t len = strlen(name->name) + 1;
			struct anon_vma_name *fresh =
				(struct anon_vma_name *)kmalloc(sizeof(*fresh) + len, GFP_KERNEL);

			if (!fresh) {
				kmem_cache_free(vm_area_cachep, copy);
				return nullptr;
			}
			kref_init(&fresh->kref);
			memcpy(fresh->name, name->name, len);
			copy->anon_name = fresh;
		}
	}
	return copy;
}

extern "C" void vm_area_free(struct vm_area_struct *vma)
{
	if (!vma->vm_file && vma->anon_name)
		kref_put(&vma->anon_name->kref, free_anon_vma_name);
	kmem_cache_free(vm_area_cachep, vma);
}

// ---- copy_process ----

static int copy_sighand(u64 clone_flags, struct task_struct *tsk)
{
	struct sighand_struct *sig;
	unsigned long flags;

	if (clone_flags & CLONE_SIGHAND) {
		refcount_inc(&current->sighand->count);
		return 0;
	}
	if (fork_injected(18))
		return -ENOMEM;
	sig = (struct sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	rcu_assign_pointer(tsk->sighand, sig);
	if (!sig)
		return -ENOMEM;
	refcount_set(&sig->count, 1);
	spin_lock_irqsave(&current->sighand->siglock, flags);
	memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
	if (clone_flags & CLONE_CLEAR_SIGHAND) {
		// Handled signals start at the default; ignored ones stay ignored.
		for (int i = 0; i < _NSIG; i++)
			if (sig->action[i].sa_handler != SIG_IGN)
				sig->action[i].sa_handler = SIG_DFL;
	}
	return 0;
}

static int copy_signal(u64 clone_flags, struct task_struct *tsk)
{
	struct signal_struct *sig;

	if (clone_flags & CLONE_THREAD)
		return 0;
	if (fork_injected(19))
		return -ENOMEM;
	sig = (struct signal_struct *)kmem_cache_alloc(signal_cachep, GFP_KERNEL | __GFP_ZERO);
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;
	refcount_set(&sig->sigcnt, 1);
	atomic_set(&sig->live, 1);
	sig->nr_threads = 1;
	sig->quick_threads = 1;
	INIT_LIST_HEAD(&sig->thread_head);
	list_add(&tsk->thread_node, &sig->thread_head);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->curr_target = tsk;
	INIT_LIST_HEAD(&sig->shared_pending.list);
	sig->multiprocess.first = nullptr;
	sig->oom_score_adj = current->signal->oom_score_adj;
	sig->oom_score_adj_min = current->signal->oom_score_adj_min;
	init_rwsem(&sig->exec_update_lock);
	mutex_init(&sig->cred_guard_mutex);
	task_lock(current->group_leader);
	memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	task_unlock(current->group_leader);
	INIT_LIST_HEAD(&sig->posix_timers);
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	sig->real_timer.function = it_real_fn;
	posix_cputimers_group_init(&sig->posix_cputimers, sig->rlim[RLIMIT_CPU].rlim_cur);
	return 0;
}

// A copy of oldmm for a fork child: the descriptor wholesale, then fresh
// locks, counters and page directory, then the areas and page tables.
extern "C" struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm)
{
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);
	int err;

	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	if (!mm_init(mm, tsk, mm->user_ns))
		return nullptr;
	// The child runs the same program: it holds its own denial of
	// writes, which its teardown returns. The parent's denial keeps the
	// count at zero or below, so this cannot fail unless the counts are
	// already broken.
	mm->exe_file = get_mm_exe_file(oldmm);
	if (mm->exe_file && exe_file_deny_write_access(mm->exe_file))
		pr_warn_once("exe_file_deny_write_access() failed in %s\n", "dup_mm_exe_file");
	err = dup_mmap(mm, oldmm);
	if (err)
		goto free_pt;
	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	// A program-format module reference comes with program loading; no
	// format is registered yet, so binfmt is always null here.
	return mm;

free_pt:
	// mmput tears down whatever dup_mmap copied.
	mm->binfmt = nullptr;
	mm->owner = nullptr;
	mmput(mm);
	return nullptr;
}

static int copy_mm(u64 clone_flags, struct task_struct *tsk)
{
	struct mm_struct *mm, *oldmm = current->mm;

	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	memset(&tsk->rss_stat, 0, sizeof(tsk->rss_stat));
	tsk->in_user_fault = 0;
	tsk->in_lru_fault = 0;
	tsk->memcg_in_oom = 0;
	tsk->pagefault_disabled = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	if (!oldmm)
		return 0;
	if (clone_flags & CLONE_VM) {
		mmget(oldmm);
		mm = oldmm;
	} else {
		mm = dup_mm(tsk, current->mm);
		if (!mm)
			return -ENOMEM;
	}
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}

// Run when a task stops using an address space, at exit and at exec.
static void mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	// User probes keep no per-task state yet; the segment selectors are
	// reset by the exec and exit paths of the entry code.
	if (tsk->clear_child_tid) {
		// Temporary: the ring-3 suite's tasks run user code on tables
		// mapped by hand, without an address space; they keep the word
		// cleared until that suite runs in address spaces of its own.
		if (!mm || atomic_read(&mm->mm_users) > 1) {
			// A fault is ignored: the word is the thread's own.
			(void)!put_user(0, tsk->clear_child_tid);
			do_futex((u32 __user *)tsk->clear_child_tid, FUTEX_WAKE, 1, nullptr, nullptr, 0, 0);
		}
		tsk->clear_child_tid = nullptr;
	}
	if (tsk->vfork_done) {
		struct completion *vfork;

		task_lock(tsk);
		vfork = tsk->vfork_done;
		if (likely(vfork)) {
			tsk->vfork_done = nullptr;
			complete(vfork);
		}
		task_unlock(tsk);
	}
}

extern "C" void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	mm_release(tsk, mm);
}

extern "C" void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	mm_release(tsk, mm);
}

// Flag rules checked before anything is allocated.
static int clone_flags_valid(u64 clone_flags)
{
	if ((clone_flags & (CLONE_NEWNS | CLONE_FS)) == (CLONE_NEWNS | CLONE_FS))
		return -EINVAL;
	if ((clone_flags & (CLONE_NEWUSER | CLONE_FS)) == (CLONE_NEWUSER | CLONE_FS))
		return -EINVAL;
	if ((clone_flags & CLONE_THREAD) && !(clone_flags & CLONE_SIGHAND))
		return -EINVAL;
	if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM))
		return -EINVAL;
	if ((clone_flags & CLONE_PARENT) && (current->signal->flags & SIGNAL_UNKILLABLE))
		return -EINVAL;
	if ((clone_flags & CLONE_THREAD) && (clone_flags & (CLONE_NEWUSER | CLONE_NEWPID)))
		return -EINVAL;
	// Threads share one PID namespace and one time namespace.
	if ((clone_flags & CLONE_THREAD) && task_active_pid_ns(current) != current->nsproxy->pid_ns_for_children)
		return -EINVAL;
	if ((clone_flags & (CLONE_THREAD | CLONE_VM)) &&
	    current->nsproxy->time_ns != current->nsproxy->time_ns_for_children)
		return -EINVAL;
	if ((clone_flags & CLONE_PIDFD) && (clone_flags & (CLONE_DETACHED | CLONE_THREAD)))
		return -EINVAL;
	return 0;
}

static void init_child_fields(struct task_struct *p, struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	unsigned long canary;

	p->thread_info.flags &= ~(_TIF_USER_RETURN_NOTIFIERS | _TIF_RESCHED);
	set_task_stack_end_magic(p);
	p->thread_info.syscall_work &= ~SYSCALL_WORK_SYSCALL_USER_DISPATCH;
	get_random_bytes(&canary, sizeof(canary));
	p->stack_canary = canary & ~0xffUL;
	refcount_set(&p->rcu_users, 2);
	refcount_set(&p->usage, 1);
	refcount_set(&p->stack_refcount, 1);
	// The copy of the parent carries its usage: the child starts at zero.
	p->utime = p->stime = p->gtime = 0;
	p->prev_cputime = {};
	p->nvcsw = p->nivcsw = 0;
	p->min_flt = p->maj_flt = 0;
	p->default_timer_slack_ns = current->timer_slack_ns;
	p->wake_q.next = nullptr;
	p->worker_private = nullptr;

	p->flags &= ~PF_KTHREAD;
	if (args->kthread)
		p->flags |= PF_KTHREAD;
	if (args->io_thread)
		p->flags |= PF_IO_WORKER;

	p->set_child_tid = (clone_flags & CLONE_CHILD_SETTID) ? args->child_tid : nullptr;
	p->clear_child_tid = (clone_flags & CLONE_CHILD_CLEARTID) ? args->child_tid : nullptr;
	raw_spin_lock_init(&p->pi_lock);
	p->pi_waiters = RB_ROOT_CACHED;
	p->pi_blocked_on = nullptr;
	futex_init_task(p);
	rseq_fork(p, clone_flags);
	// The parent's CPU-time timers and their expiry stay the parent's.
	posix_cputimers_init(&p->posix_cputimers);
	clear_posix_cputimers_work(p);
}

static void init_child_lists(struct task_struct *p)
{
	p->flags &= ~(PF_SUPERPRIV | PF_WQ_WORKER | PF_IDLE | PF_NO_SETAFFINITY);
	p->flags |= PF_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	p->rcu_read_lock_nesting = 0;
	p->rcu_read_unlock_special.s = 0;
	p->rcu_blocked_node = nullptr;
	INIT_LIST_HEAD(&p->rcu_node_entry);
	p->rcu_tasks_holdout = 0;
	INIT_LIST_HEAD(&p->rcu_tasks_holdout_list);
	p->rcu_tasks_idle_cpu = -1;
	p->trc_reader_nesting = 0;
	p->trc_reader_special.s = 0;
	p->trc_ipi_to_cpu = -1;
	INIT_LIST_HEAD(&p->trc_holdout_list);
	INIT_LIST_HEAD(&p->trc_blkd_node);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	// Signals pending for the parent are not the child's.
	__atomic_fetch_and(&p->thread_info.flags, ~_TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	init_sigpending(&p->pending);
	sigemptyset(&p->real_blocked);
	p->restore_sigmask = false;
	p->last_siginfo = nullptr;
	p->ptrace_message = 0;
	p->restart_block.fn = do_no_restart_syscall;
}

extern "C" struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args)
{
	unsigned long irqflags;
	u64 clone_flags = args->flags;
	struct task_struct *p;
	struct multiprocess_signals delayed;
	int retval;

	retval = clone_flags_valid(clone_flags);
	if (retval)
		return (struct task_struct *)ERR_PTR(retval);

	// Group-wide signals sent from here on are recorded for the child as
	// well; one already pending restarts the call once it is handled.
	delayed.signal.sig[0] = 0;
	INIT_HLIST_NODE(&delayed.node);
	spin_lock_irqsave(&current->sighand->siglock, irqflags);
	if (!(clone_flags & CLONE_THREAD))
		hlist_add_head(&delayed.node, &current->signal->multiprocess);
	spin_unlock_irqrestore(&current->sighand->siglock, irqflags);
	retval = -ERESTARTNOINTR;
	if (test_bit(TIF_SIGNAL_PENDING, &current->thread_info.flags))
		goto fork_out;

	retval = -ENOMEM;
	if (node == -1)
		node = tsk_fork_get_node(current);
	if (fork_injected(3))
		goto fork_out;
	p = (struct task_struct *)kmem_cache_alloc_node(task_struct_cachep, GFP_KERNEL, node);
	if (!p)
		goto fork_out;
	*p = *current;
	if (fork_injected(4) || alloc_thread_stack_node(p, node)) {
		kmem_cache_free(task_struct_cachep, p);
		goto fork_out;
	}
	account_kernel_stack(p, 1);
	init_child_fields(p, args);

	retval = fork_injected(8);
	if (!retval)
		retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	retval = -EAGAIN;
	if (nr_threads >= max_threads || fork_injected(10))
		goto bad_fork_cleanup_count;
	init_child_lists(p);

	if (args->kthread) {
		if (fork_injected(12) || !set_kthread_struct(p))
			goto bad_fork_cleanup_delayacct;
	}

	retval = fork_injected(14);
	if (!retval)
		retval = sched_fork(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_policy;

	// A parent without files or file-system context leaves the child
	// without them.
	p->ioac = (struct task_io_accounting){};
	retval = copy_files(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_policy;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = fork_injected(20);
	if (!retval)
		retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = fork_injected(21);
	if (!retval)
		retval = copy_namespaces(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_thread(p, args);
	if (retval)
		goto bad_fork_cleanup_io;

	if (pid != &init_struct_pid) {
		pid = fork_injected(22) ? (struct pid *)ERR_PTR(-ENOMEM)
					: alloc_pid(p->nsproxy->pid_ns_for_children, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = (int)PTR_ERR(pid);
			goto bad_fork_cleanup_thread;
		}
	}

	// Futex and single-step state come with their services; a CLONE_VM
	// child must not inherit the alternate signal stack of another.
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM) {
		p->sas_ss_sp = 0;
		p->sas_ss_size = 0;
		p->sas_ss_flags = SS_DISABLE;
	}
	p->pid = pid_nr(pid);
	if (clone_flags & CLONE_THREAD) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}
	p->pdeath_signal = 0;
	INIT_LIST_HEAD(&p->thread_group);
	p->task_works = nullptr;

	retval = fork_injected(26);
	if (retval)
		goto bad_fork_put_pidfd;
	sched_cgroup_fork(p, args);
	p->start_time = (u64)ktime_get();
	p->start_boottime = (u64)ktime_get_boottime();

	write_lock_irqsave(&tasklist_lock, irqflags);
	if (clone_flags & (CLONE_PARENT | CLONE_THREAD)) {
		p->real_parent = current->real_parent;
		p->parent_exec_id = current->parent_exec_id;
		p->exit_signal = (clone_flags & CLONE_THREAD) ? -1 : current->group_leader->exit_signal;
	} else {
		p->real_parent = current;
		p->parent_exec_id = current->self_exec_id;
		p->exit_signal = args->exit_signal;
	}
	spin_lock(&current->sighand->siglock);

	retval = -ENOMEM;
	if (!(pid->numbers[pid->level].ns->pid_allocated & PIDNS_ADDING) && pid != &init_struct_pid)
		goto bad_fork_cancel_cgroup;
	retval = -EINTR;
	if (fatal_signal_pending(current) || fork_injected(29))
		goto bad_fork_cancel_cgroup;

	for (int type = 0; type < PIDTYPE_MAX; type++)
		INIT_HLIST_NODE(&p->pid_links[type]);
	if (likely(p->pid)) {
		INIT_LIST_HEAD(&p->ptrace_entry);
		INIT_LIST_HEAD(&p->ptraced);
		p->jobctl = 0;
		p->ptrace = 0;
		p->parent = p->real_parent;
		p->thread_pid = pid;
		if (thread_group_leader(p)) {
			p->signal->pids[PIDTYPE_TGID] = pid;
			p->signal->pids[PIDTYPE_PGID] = task_pgrp(current);
			p->signal->pids[PIDTYPE_SID] = task_session(current);
			// The controlling terminal is inherited (under siglock).
			p->signal->tty = tty_kref_get(current->signal->tty);
			if (pid_nr_ns(pid, pid->numbers[pid->level].ns) == 1) {
				pid->numbers[pid->level].ns->child_reaper = p;
				p->signal->flags |= SIGNAL_UNKILLABLE;
			}
			p->signal->shared_pending.signal = delayed.signal;
			p->signal->has_child_subreaper = p->real_parent->signal->has_child_subreaper ||
							 p->real_parent->signal->is_child_subreaper;
			list_add_tail(&p->sibling, &p->real_parent->children);
			list_add_tail(&p->tasks, &init_task.tasks);
			attach_pid(p, PIDTYPE_TGID);
			attach_pid(p, PIDTYPE_PGID);
			attach_pid(p, PIDTYPE_SID);
			this_cpu_inc(process_counts);
		} else {
			current->signal->nr_threads++;
			current->signal->quick_threads++;
			atomic_inc(&current->signal->live);
			refcount_inc(&current->signal->sigcnt);
			list_add_tail(&p->thread_group, &p->group_leader->thread_group);
			list_add_tail(&p->thread_node, &p->signal->thread_head);
			// A thread born while its group stops stops with it.
			task_join_group_stop(p);
		}
		attach_pid(p, PIDTYPE_PID);
		nr_threads++;
	}
	total_forks++;
	hlist_del_init(&delayed.node);
	spin_unlock(&current->sighand->siglock);
	write_unlock_irqrestore(&tasklist_lock, irqflags);

	sched_post_fork(p);
	(void)trace;
	return p;

bad_fork_cancel_cgroup:
	spin_unlock(&current->sighand->siglock);
	write_unlock_irqrestore(&tasklist_lock, irqflags);
	// The cgroup side of creation comes with control groups.
bad_fork_put_pidfd:
	// Process file descriptors come with the file layer.
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	exit_thread(p);
bad_fork_cleanup_io:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	if (!(clone_flags & CLONE_THREAD))
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_cleanup_policy:
bad_fork_cleanup_delayacct:
bad_fork_cleanup_count:
	dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	exit_creds(p);
bad_fork_free:
	__atomic_store_n(&p->__state, TS_DEAD, __ATOMIC_RELAXED);
	exit_task_stack_account(p);
	put_task_stack(p);
	call_rcu(&p->rcu, __delayed_free_task);
fork_out:
	spin_lock_irqsave(&current->sighand->siglock, irqflags);
	hlist_del_init(&delayed.node);
	spin_unlock_irqrestore(&current->sighand->siglock, irqflags);
	return (struct task_struct *)ERR_PTR(retval);
}

// ---- entry points ----

extern "C" pid_t kernel_clone(struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	struct completion vfork;
	struct task_struct *p;
	struct pid *pid;
	int trace = 0;
	pid_t nr;

	if ((clone_flags & CLONE_PIDFD) && (clone_flags & CLONE_PARENT_SETTID) && args->pidfd == args->parent_tid)
		return -EINVAL;
	if (!(clone_flags & CLONE_UNTRACED)) {
		if (clone_flags & CLONE_VFORK)
			trace = PTRACE_EVENT_VFORK;
		else if (args->exit_signal != SIGCHLD)
			trace = PTRACE_EVENT_CLONE;
		else
			trace = PTRACE_EVENT_FORK;
		if (likely(!(current->ptrace & (1U << (3 + trace)))))
			trace = 0;
	}

	p = copy_process(nullptr, trace, -1, args);
	add_device_randomness(nullptr, 0);
	if (IS_ERR(p))
		return (pid_t)PTR_ERR(p);

	pid = get_task_pid(p, PIDTYPE_PID);
	nr = pid_vnr(pid);
	if (clone_flags & CLONE_PARENT_SETTID)
		(void)!copy_to_user(args->parent_tid, &nr, sizeof(nr));
	if (clone_flags & CLONE_VFORK) {
		p->vfork_done = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}
	wake_up_new_task(p);
	if (clone_flags & CLONE_VFORK) {
		// The child completes it when it leaves the address space
		// (exit or exec); the task reference keeps p readable.
		wait_for_completion(&vfork);
		put_task_struct(p);
	}
	put_pid(pid);
	return nr;
}

static pid_t kernel_thread_common(int (*fn)(void *), void *arg, unsigned long flags, int kthread)
{
	struct kernel_clone_args args = {};

	args.flags = ((u32)flags | CLONE_VM | CLONE_UNTRACED) & ~(u64)CSIGNAL;
	args.exit_signal = (int)(flags & CSIGNAL);
	args.fn = fn;
	args.fn_arg = arg;
	args.kthread = kthread;
	return kernel_clone(&args);
}

extern "C" pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	(void)name;
	return kernel_thread_common(fn, arg, flags, 1);
}

extern "C" pid_t user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	return kernel_thread_common(fn, arg, flags, 0);
}

extern "C" struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node)
{
	struct kernel_clone_args args = {};

	args.flags = CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_IO | CLONE_VM | CLONE_UNTRACED;
	args.exit_signal = 0;
	args.fn = fn;
	args.fn_arg = arg;
	args.io_thread = 1;
	return copy_process(nullptr, 0, node, &args);
}

// ---- system calls ----

extern "C" long __x64_sys_fork(const struct pt_regs *regs)
{
	(void)regs;
	struct kernel_clone_args args = {};
	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

extern "C" long __x64_sys_vfork(const struct pt_regs *regs)
{
	(void)regs;
	struct kernel_clone_args args = {};
	args.flags = CLONE_VFORK | CLONE_VM;
	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

static long do_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
		     int __user *child_tidptr, unsigned long tls)
{
	struct kernel_clone_args args = {};

	args.flags = (u32)clone_flags & ~(u64)CSIGNAL;
	args.pidfd = parent_tidptr;
	args.child_tid = child_tidptr;
	args.parent_tid = parent_tidptr;
	args.exit_signal = (int)(clone_flags & CSIGNAL);
	args.stack = newsp;
	args.tls = tls;
	return kernel_clone(&args);
}

// clone(flags, newsp, parent_tid, child_tid, tls).
extern "C" long __x64_sys_clone(const struct pt_regs *regs)
{
	return do_clone(regs->di, regs->si, (int __user *)regs->dx, (int __user *)regs->r10, regs->r8);
}

extern "C" long __x64_sys_clone3(const struct pt_regs *regs)
{
	struct kernel_clone_args kargs;
	pid_t set_tid[MAX_PID_NS_LEVEL];
	int err;

	err = copy_clone_args_from_user(&kargs, set_tid, (const struct clone_args __user *)regs->di, regs->si);
	if (err)
		return err;
	err = clone3_args_valid(&kargs);
	if (err)
		return err;
	return kernel_clone(&kargs);
}

extern "C" long __x64_sys_set_tid_address(const struct pt_regs *regs)
{
	current->clear_child_tid = (int __user *)regs->di;
	return __task_pid_nr_ns(current, PIDTYPE_PID, nullptr);
}

extern "C" long __ia32_sys_fork(const struct pt_regs *regs)
{
	return __x64_sys_fork(regs);
}

extern "C" long __ia32_sys_vfork(const struct pt_regs *regs)
{
	return __x64_sys_vfork(regs);
}

extern "C" long __ia32_sys_set_tid_address(const struct pt_regs *regs)
{
	current->clear_child_tid = (int __user *)(regs->bx & 0xffffffffUL);
	return __task_pid_nr_ns(current, PIDTYPE_PID, nullptr);
}

extern "C" long __ia32_sys_clone3(const struct pt_regs *regs)
{
	struct kernel_clone_args kargs;
	pid_t set_tid[MAX_PID_NS_LEVEL];
	int err;

	err = copy_clone_args_from_user(&kargs, set_tid, (const struct clone_args __user *)(regs->bx & 0xffffffffUL),
					regs->cx & 0xffffffffUL);
	if (err)
		return err;
	err = clone3_args_valid(&kargs);
	if (err)
		return err;
	return kernel_clone(&kargs);
}

// ---- unshare ----

#define UNSHARE_ALLOWED                                                                                     \
	(CLONE_THREAD | CLONE_FS | CLONE_NEWNS | CLONE_SIGHAND | CLONE_VM | CLONE_FILES | CLONE_SYSVSEM |  \
	 CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWCGROUP | \
	 CLONE_NEWTIME)
static_assert(UNSHARE_ALLOWED == 0x7e070f80);

static int check_unshare_flags(unsigned long unshare_flags)
{
	if (unshare_flags & ~(unsigned long)UNSHARE_ALLOWED)
		return -EINVAL;
	// Thread, handler table and address space are shared with the other
	// threads of the group; none of them can be left alone.
	if ((unshare_flags & (CLONE_THREAD | CLONE_SIGHAND | CLONE_VM)) && !thread_group_empty(current))
		return -EINVAL;
	if ((unshare_flags & (CLONE_SIGHAND | CLONE_VM)) && refcount_read(&current->sighand->count) > 1)
		return -EINVAL;
	// An address space used by another process comes with the
	// address-space service; a task without one shares none.
	return 0;
}

extern "C" long ksys_unshare(unsigned long unshare_flags)
{
	struct nsproxy *new_nsproxy = nullptr;
	struct cred *new_cred = nullptr;
	int err;

	// The implications, in this order.
	if (unshare_flags & CLONE_NEWUSER)
		unshare_flags |= CLONE_THREAD | CLONE_FS;
	if (unshare_flags & CLONE_VM)
		unshare_flags |= CLONE_SIGHAND;
	if (unshare_flags & CLONE_SIGHAND)
		unshare_flags |= CLONE_THREAD;
	if (unshare_flags & CLONE_NEWNS)
		unshare_flags |= CLONE_FS;

	err = check_unshare_flags(unshare_flags);
	if (err)
		return err;
	// New fs context and file table come with the file layer; System V
	// semaphore undo lists with IPC.
	err = unshare_userns(unshare_flags, &new_cred);
	if (err)
		return err;
	err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, new_cred, nullptr);
	if (err)
		goto out;
	if (new_cred) {
		err = set_cred_ucounts(new_cred);
		if (err)
			goto out;
	}
	if (new_nsproxy) {
		switch_task_namespaces(current, new_nsproxy);
		new_nsproxy = nullptr;
	}
	if (new_cred) {
		commit_creds(new_cred);
		new_cred = nullptr;
	}
out:
	if (new_nsproxy)
		put_nsproxy(new_nsproxy);
	if (new_cred)
		abort_creds(new_cred);
	return err;
}

extern "C" long __x64_sys_unshare(const struct pt_regs *regs)
{
	return ksys_unshare(regs->di);
}

extern "C" long __ia32_sys_unshare(const struct pt_regs *regs)
{
	return ksys_unshare(regs->bx & 0xffffffffUL);
}

// ---- idle tasks of secondary CPUs ----

static int idle_dummy(void *)
{
	return 0;
}

// A CPU's idle task: a kernel thread that never runs its function (the
// CPU starts on its stack directly) and shares the boot idle task's PID 0.
extern "C" struct task_struct *fork_idle(int cpu)
{
	struct kernel_clone_args args = {};

	args.flags = CLONE_VM;
	args.fn = idle_dummy;
	args.kthread = 1;
	args.idle = 1;
	struct task_struct *task = copy_process(&init_struct_pid, 0, NUMA_NO_NODE, &args);
	if (!IS_ERR(task)) {
		task->thread_pid = &init_struct_pid;
		init_idle(task, cpu);
	}
	return task;
}
