// Per-CPU reference counts: mode switches, kill, resurrection and exit.
//
// Every change of mode, kill, exit and zero test holds
// percpu_ref_switch_lock with interrupts disabled. A switch to atomic mode
// sets the ATOMIC bit, then folds the per-CPU counters into the shared one
// from an RCU callback: only after a grace period can no processor still be
// updating its counter through the per-CPU path.
#define pr_fmt(fmt) "%s: " fmt, __func__

#include <orvek/bug.h>
#include <orvek/container_of.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/mm.h>
#include <orvek/percpu-refcount.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>

#include <orvek/cpumask.h>

#define PERCPU_COUNT_BIAS (1LU << (BITS_PER_LONG - 1))

namespace {
DEFINE_SPINLOCK(percpu_ref_switch_lock);
DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);

unsigned long *percpu_count_ptr(struct percpu_ref *ref)
{
	return (unsigned long *)(ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC_DEAD);
}

void set_count_ptr(struct percpu_ref *ref, unsigned long v)
{
	__atomic_store_n(&ref->percpu_count_ptr, v, __ATOMIC_RELEASE);
}
} // namespace

extern "C" int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	size_t align = 1UL << __PERCPU_REF_FLAG_BITS > alignof(unsigned long) ? 1UL << __PERCPU_REF_FLAG_BITS
									      : alignof(unsigned long);
	unsigned long start_count = 0;
	struct percpu_ref_data *data;

	// Failure leaves a reference that percpu_ref_exit accepts.
	ref->data = nullptr;
	ref->percpu_count_ptr = (unsigned long)__alloc_percpu_gfp(sizeof(unsigned long), align, gfp);
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	data = (struct percpu_ref_data *)kzalloc(sizeof(*data), gfp);
	if (!data) {
		free_percpu((void *)ref->percpu_count_ptr);
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}

	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		data->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&data->count, (long)start_count);
	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

// Frees the per-CPU counters; the pointer word keeps the mode bits. Called
// with percpu_ref_switch_lock held; the caller frees the returned area
// after dropping it.
static unsigned long *__percpu_ref_detach_area(struct percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);

	if (percpu_count)
		set_count_ptr(ref, ref->percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD);
	return percpu_count;
}

extern "C" void percpu_ref_exit(struct percpu_ref *ref)
{
	struct percpu_ref_data *data;
	unsigned long *percpu_count;
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	data = ref->data;
	// Without a data record the reference was never set up or has exited
	// already; the bits above the flags may hold a count, not an area.
	if (!data) {
		spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
		return;
	}
	percpu_count = percpu_count_ptr(ref);
	if (percpu_count)
		WARN_ON_ONCE(data->confirm_switch);
	// The last count stays above the flag bits, so that
	// percpu_ref_is_zero can still answer.
	set_count_ptr(ref, __PERCPU_REF_ATOMIC_DEAD |
				   ((unsigned long)atomic_long_read(&data->count) << __PERCPU_REF_FLAG_BITS));
	ref->data = nullptr;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);

	free_percpu(percpu_count);
	kfree(data);
}

static void percpu_ref_call_confirm_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	unsigned long *freed = nullptr;
	unsigned long flags;

	data->confirm_switch(ref);

	// The switch ends and, without reinit, the per-CPU counters go in one
	// locked step: a kill or mode change waiting for the switch sees both.
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	data->confirm_switch = nullptr;
	if (!data->allow_reinit)
		freed = __percpu_ref_detach_area(ref);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	wake_up_all(&percpu_ref_switch_waitq);
	free_percpu(freed);

	// Drop the reference taken when the switch started; it may be the last.
	percpu_ref_put(ref);
}

static void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	unsigned long *percpu_count = percpu_count_ptr(ref);
	static atomic_t underflows;
	unsigned long count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);

	pr_debug("global %lu percpu %lu\n", (unsigned long)atomic_long_read(&data->count), count);

	// One addition of the sum without the bias: the count never passes
	// through a value it would not have had in per-CPU mode.
	atomic_long_add((long)(count - PERCPU_COUNT_BIAS), &data->count);

	if (WARN_ONCE(atomic_long_read(&data->count) <= 0, "percpu ref (%ps) <= 0 (%ld) after switching to atomic",
		      (void *)data->release, atomic_long_read(&data->count)) &&
	    atomic_inc_return(&underflows) < 4) {
		pr_err("%s(): percpu_ref underflow", __func__);
		mem_dump_obj(data);
	}

	percpu_ref_call_confirm_rcu(rcu);
}

extern "C" void percpu_ref_noop_confirm_switch(struct percpu_ref *ref)
{
	(void)ref;
}

static void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	set_count_ptr(ref, ref->percpu_count_ptr | __PERCPU_REF_ATOMIC);

	// Non-NULL marks the switch as in flight.
	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;

	// Keeps the object alive until the confirmation; dropped there.
	percpu_ref_get(ref);
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

static void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);

	// Without per-CPU counters there is nothing to go back to.
	BUG_ON(!percpu_count);

	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;

	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	atomic_long_add((long)PERCPU_COUNT_BIAS, &ref->data->count);

	// The zeroed counters must be visible before per-CPU mode is: the
	// release store below orders them for any getter that sees the mode.
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;

	set_count_ptr(ref, ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC);
}

// Called with percpu_ref_switch_lock held (interrupts off). Waits, with the
// lock dropped, for a switch to atomic mode already in flight.
static void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	struct percpu_ref_data *data = ref->data;

	while (data->confirm_switch) {
		spin_unlock_irq(&percpu_ref_switch_lock);
		wait_event(percpu_ref_switch_waitq, !READ_ONCE(data->confirm_switch));
		spin_lock_irq(&percpu_ref_switch_lock);
	}

	if (data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

extern "C" void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_event(percpu_ref_switch_waitq, !READ_ONCE(ref->data->confirm_switch));
}

extern "C" void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ONCE(percpu_ref_is_dying(ref), "%s called more than once on %ps!", __func__,
		  (void *)ref->data->release);
	set_count_ptr(ref, ref->percpu_count_ptr | __PERCPU_REF_DEAD);
	__percpu_ref_switch_mode(ref, confirm_kill);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);

	// The initial reference goes outside the lock: when the reference was
	// already atomic this may be the last put, and release may exit.
	percpu_ref_put(ref);
}

extern "C" bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	unsigned long count, flags;

	rcu_read_lock();
	bool percpu = __ref_is_percpu(ref, &percpu_count);
	rcu_read_unlock();
	if (percpu)
		return false;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	if (ref->data)
		count = (unsigned long)atomic_long_read(&ref->data->count);
	else
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);

	return count == 0;
}

extern "C" void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}

extern "C" void percpu_ref_resurrect(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);

	// After exit there is no shared counter left to revive.
	if (WARN_ON_ONCE(!ref->data)) {
		spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
		return;
	}
	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));

	set_count_ptr(ref, ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_DEAD);
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr);

	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}
