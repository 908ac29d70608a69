// Kernel threads: every one is forked by kthreadd on request, starts in
// the kthread trampoline, and follows the stop and park protocol of its
// struct kthread.
//
// Locking: kthread_create_list is guarded by kthread_create_lock; a
// request's done pointer is handed over by atomic exchange, so exactly one
// of requester, kthreadd and the new thread frees the request. The flag
// bits change with atomic bit operations; TASK_PARKED is set under the
// task's pi_lock.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/kthread.h>
#include <orvek/list.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/topology.h>
#include <orvek/uaccess.h>
#include <stdarg.h>
#include <arch/mmu_context.h>
#include <orvek/mm.h>
#include <orvek/sched/mm.h>

#define TASK_PARKED 0x0040

enum KTHREAD_BITS {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP,
	KTHREAD_SHOULD_PARK,
};

struct kthread {
	unsigned long flags;
	unsigned int cpu;
	int result;
	int (*threadfn)(void *);
	void *data;
	struct completion parked;
	struct completion exited;
	struct cgroup_subsys_state *blkcg_css;
	char *full_name;  // the whole name when it did not fit comm
};

struct kthread_create_info {
	int (*threadfn)(void *data);
	void *data;
	int node;
	struct task_struct *result;
	struct completion *done;
	struct list_head list;
};

extern "C" {
struct task_struct *kthreadd_task;
}
static DEFINE_SPINLOCK(kthread_create_lock);
static LIST_HEAD(kthread_create_list);	// guarded by kthread_create_lock

static inline struct kthread *to_kthread(struct task_struct *k)
{
	WARN_ON(!(k->flags & PF_KTHREAD));
	return (struct kthread *)k->worker_private;
}

// For tasks that may not be kernel threads: null for anything else.
static inline struct kthread *__to_kthread(struct task_struct *p)
{
	void *kthread = p->worker_private;
	if (kthread && !(p->flags & PF_KTHREAD))
		kthread = nullptr;
	return (struct kthread *)kthread;
}

extern "C" void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	struct kthread *kthread = to_kthread(tsk);
	const char *name = (kthread && kthread->full_name) ? kthread->full_name : tsk->comm;

	if (!buf_size)
		return;
	size_t n = strnlen(name, buf_size - 1);
	memcpy(buf, name, n);
	memset(buf + n, 0, buf_size - n);
}

extern "C" bool set_kthread_struct(struct task_struct *p)
{
	struct kthread *kthread;

	if (WARN_ON_ONCE(p->worker_private))
		return false;
	kthread = (struct kthread *)kzalloc(sizeof(*kthread), GFP_KERNEL);
	if (!kthread)
		return false;
	init_completion(&kthread->exited);
	init_completion(&kthread->parked);
	p->vfork_done = &kthread->exited;
	p->worker_private = kthread;
	return true;
}

extern "C" void free_kthread_struct(struct task_struct *k)
{
	struct kthread *kthread = (struct kthread *)k->worker_private;

	if (!kthread)
		return;
	WARN_ON_ONCE(kthread->blkcg_css);
	k->worker_private = nullptr;
	kfree(kthread->full_name);
	kfree(kthread);
}

extern "C" bool kthread_should_stop(void)
{
	return test_bit(KTHREAD_SHOULD_STOP, &to_kthread(current)->flags);
}

extern "C" bool __kthread_should_park(struct task_struct *k)
{
	return test_bit(KTHREAD_SHOULD_PARK, &to_kthread(k)->flags);
}

extern "C" bool kthread_should_park(void)
{
	return __kthread_should_park(current);
}

extern "C" bool kthread_freezable_should_stop(bool *was_frozen)
{
	// The freezer's refrigerator comes with the freezer; nothing freezes
	// until then.
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

extern "C" void *kthread_func(struct task_struct *task)
{
	struct kthread *kthread = __to_kthread(task);
	return kthread ? (void *)kthread->threadfn : nullptr;
}

extern "C" void *kthread_data(struct task_struct *task)
{
	return to_kthread(task)->data;
}

extern "C" void *kthread_probe_data(struct task_struct *task)
{
	struct kthread *kthread = __to_kthread(task);
	void *data = nullptr;

	if (kthread)
		(void)copy_from_kernel_nofault(&data, &kthread->data, sizeof(data));
	return data;
}

static void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		unsigned long flags;

		// Set under pi_lock, so a racing wake-up cannot turn it into
		// running before the park request was looked at.
		raw_spin_lock_irqsave(&current->pi_lock, flags);
		set_current_state(TASK_PARKED);
		raw_spin_unlock_irqrestore(&current->pi_lock, flags);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		preempt_disable();
		complete(&self->parked);
		schedule_preempt_disabled();
		preempt_enable();
	}
	__set_current_state(TASK_RUNNING);
}

extern "C" void kthread_parkme(void)
{
	__kthread_parkme(to_kthread(current));
}

extern "C" __noreturn void kthread_exit(long result)
{
	struct kthread *kthread = to_kthread(current);
	kthread->result = (int)result;
	do_exit(0);
}

extern "C" __noreturn void kthread_complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	kthread_exit(code);
}

static int kthread(void *_create)
{
	struct kthread_create_info *create = (struct kthread_create_info *)_create;
	int (*threadfn)(void *data) = create->threadfn;
	void *data = create->data;
	struct completion *done;
	struct kthread *self = to_kthread(current);
	int ret;

	done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
	if (!done) {
		// The requester was killed and gave the request up.
		kfree(create);
		kthread_exit(-EINTR);
	}
	self->threadfn = threadfn;
	self->data = data;
	// The normal policy at default priority and every CPU come with the
	// scheduler's policy calls (sched_setscheduler_nocheck and affinity).

	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	// Switching away at once lets the creator's wait_task_inactive find
	// the thread off its CPU quickly.
	preempt_disable();
	complete(done);
	schedule_preempt_disabled();
	preempt_enable();

	ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	kthread_exit(ret);
}

extern "C" int tsk_fork_get_node(struct task_struct *tsk)
{
	return tsk == kthreadd_task ? tsk->pref_node_fork : -1;
}

static void create_kthread(struct kthread_create_info *create)
{
	int pid;

	current->pref_node_fork = create->node;
	pid = kernel_thread(kthread, create, nullptr, CLONE_FS | CLONE_FILES | SIGCHLD);
	if (pid < 0) {
		struct completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
		if (!done) {
			kfree(create);
			return;
		}
		create->result = (struct task_struct *)ERR_PTR(pid);
		complete(done);
	}
}

static __printf(4, 0) struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data,
								   int node, const char namefmt[], va_list args)
{
	struct completion done;
	struct task_struct *task;
	struct kthread_create_info *create;

	// Without the creator, nothing would ever take the request: while the
	// boot still runs on the boot task (see rest_init) creation fails.
	if (!READ_ONCE(kthreadd_task))
		return (struct task_struct *)ERR_PTR(-EAGAIN);
	create = (struct kthread_create_info *)kmalloc(sizeof(*create), GFP_KERNEL);
	if (!create)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	init_completion(&done);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->done = &done;

	spin_lock(&kthread_create_lock);
	list_add_tail(&create->list, &kthread_create_list);
	spin_unlock(&kthread_create_lock);
	wake_up_process(kthreadd_task);

	if (unlikely(wait_for_completion_killable(&done))) {
		// Killed: if kthreadd or the thread has not taken the request
		// yet, it frees it; otherwise they are completing right now.
		if (__atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL))
			return (struct task_struct *)ERR_PTR(-EINTR);
		wait_for_completion(&done);
	}
	task = create->result;
	kfree(create);
	if (IS_ERR(task))
		return task;

	char name[TASK_COMM_LEN];
	va_list aq;
	va_copy(aq, args);
	int len = vsnprintf(name, sizeof(name), namefmt, aq);
	va_end(aq);
	if (len >= TASK_COMM_LEN) {
		char *full = (char *)kmalloc((size_t)len + 1, GFP_KERNEL);
		if (full) {
			vsnprintf(full, (size_t)len + 1, namefmt, args);
			to_kthread(task)->full_name = full;
		}
	}
	memcpy(task->comm, name, sizeof(name));
	return task;
}

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char namefmt[], ...)
{
	struct task_struct *task;
	va_list args;

	va_start(args, namefmt);
	task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

static void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, unsigned int state)
{
	unsigned long flags;

	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	do_set_cpus_allowed(p, mask);
	p->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

static void __kthread_bind(struct task_struct *p, unsigned int cpu, unsigned int state)
{
	__kthread_bind_mask(p, cpumask_of(cpu), state);
}

extern "C" void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	__kthread_bind_mask(p, mask, TASK_UNINTERRUPTIBLE);
}

extern "C" void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__kthread_bind(p, cpu, TASK_UNINTERRUPTIBLE);
}

extern "C" struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
						     const char *namefmt)
{
	struct task_struct *p;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	p = kthread_create_on_node(threadfn, data, cpu_to_node((int)cpu), namefmt, cpu);
#pragma GCC diagnostic pop
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

extern "C" void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	struct kthread *kthread = to_kthread(k);

	if (!kthread)
		return;
	WARN_ON_ONCE(!(k->flags & PF_NO_SETAFFINITY));
	if (cpu < 0) {
		__atomic_fetch_and(&kthread->flags, ~(1UL << KTHREAD_IS_PER_CPU), __ATOMIC_SEQ_CST);
		return;
	}
	kthread->cpu = (unsigned int)cpu;
	__atomic_fetch_or(&kthread->flags, 1UL << KTHREAD_IS_PER_CPU, __ATOMIC_SEQ_CST);
}

extern "C" bool kthread_is_per_cpu(struct task_struct *p)
{
	struct kthread *kthread = __to_kthread(p);
	return kthread && test_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

extern "C" void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (!test_bit(KTHREAD_SHOULD_PARK, &kthread->flags))
		return;
	// A thread parked while its CPU was offline lost its binding.
	if (test_bit(KTHREAD_IS_PER_CPU, &kthread->flags))
		__kthread_bind(k, kthread->cpu, TASK_PARKED);
	__atomic_fetch_and(&kthread->flags, ~(1UL << KTHREAD_SHOULD_PARK), __ATOMIC_SEQ_CST);
	wake_up_state(k, TASK_PARKED);
}

extern "C" int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (WARN_ON(k->flags & PF_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kthread->flags)))
		return -EBUSY;
	__atomic_fetch_or(&kthread->flags, 1UL << KTHREAD_SHOULD_PARK, __ATOMIC_SEQ_CST);
	if (k != current) {
		wake_up_process(k);
		wait_for_completion(&kthread->parked);
		// The thread completes parked before it switches away.
		WARN_ON_ONCE(!wait_task_inactive(k, TASK_PARKED));
	}
	return 0;
}

extern "C" int kthread_stop(struct task_struct *k)
{
	struct kthread *kthread;
	int ret;

	get_task_struct(k);
	kthread = to_kthread(k);
	__atomic_fetch_or(&kthread->flags, 1UL << KTHREAD_SHOULD_STOP, __ATOMIC_SEQ_CST);
	kthread_unpark(k);
	// Interruptible waits of the thread return so that it sees the stop.
	__atomic_fetch_or(&k->thread_info.flags, _TIF_SIGNAL_NOTIFY, __ATOMIC_SEQ_CST);
	wake_up_process(k);
	wait_for_completion(&kthread->exited);
	ret = kthread->result;
	put_task_struct(k);
	return ret;
}

// A kernel thread borrows mm (the caller holds a user reference on it)
// and runs on its page tables until kthread_unuse_mm; afterwards it keeps
// them loaded lazily, with the object reference in active_mm.
extern "C" void kthread_use_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	struct mm_struct *active_mm;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(tsk->mm);
	task_lock(tsk);
	// Interrupts off: the switch must not be interleaved with a context
	// switch's lazy handover of active_mm.
	local_irq_disable();
	active_mm = tsk->active_mm;
	if (active_mm != mm) {
		mmgrab(mm);
		tsk->active_mm = mm;
	}
	tsk->mm = mm;
	switch_mm_irqs_off(active_mm, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);
	// A full barrier follows the store of mm either way, as membarrier
	// expects of a task that changes address space.
	if (active_mm && active_mm != mm)
		mmdrop(active_mm);
	else
		smp_mb();
}

extern "C" void kthread_unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(!tsk->mm);
	task_lock(tsk);
	// The resident counts cached while borrowing belong to mm.
	sync_mm_rss(mm);
	local_irq_disable();
	tsk->mm = nullptr;
	enter_lazy_tlb(mm, tsk);
	local_irq_enable();
	task_unlock(tsk);
}

extern "C" void kthread_associate_blkcg(struct cgroup_subsys_state *css)
{
	struct kthread *kthread;

	if (!(current->flags & PF_KTHREAD))
		return;
	kthread = to_kthread(current);
	if (!kthread)
		return;
	// Reference counts of block-cgroup states come with control groups.
	kthread->blkcg_css = css;
}

extern "C" struct cgroup_subsys_state *kthread_blkcg(void)
{
	if (current->flags & PF_KTHREAD) {
		struct kthread *kthread = to_kthread(current);
		if (kthread)
			return kthread->blkcg_css;
	}
	return nullptr;
}

extern "C" int kthreadd(void *unused)
{
	unsigned long irqflags;
	struct task_struct *tsk = current;
	(void)unused;

	memcpy(tsk->comm, "kthreadd", sizeof("kthreadd"));
	// Every signal is ignored, so the threads it forks are reaped as soon
	// as they exit. The housekeeping affinity comes with CPU isolation.
	spin_lock_irqsave(&tsk->sighand->siglock, irqflags);
	for (int i = 0; i < _NSIG; i++)
		tsk->sighand->action[i].sa_handler = SIG_IGN;
	spin_unlock_irqrestore(&tsk->sighand->siglock, irqflags);
	tsk->flags |= PF_NOFREEZE;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			struct kthread_create_info *create =
				list_entry(kthread_create_list.next, struct kthread_create_info, list);
			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
	return 0;
}
