// Futexes on the machine: threads of the suite sleeping and waking on
// words of a user page, bit-mask filtering, requeue, priority-inheritance
// hand-over with the owner's boost, the exit-time robust-list walk and the
// retry paths that must leave no lock held and no warning.
//
// Test-only machinery: no task has an address space of its own yet, so
// the words live on user pages mapped by hand into the kernel's top-level
// table at FX_BASE, which every thread of the suite sees; the threads'
// private keys all name the same (absent) address space. Threads that own
// PI futexes must not be kernel threads, so they are user-mode threads
// that never leave the kernel and end with do_exit.
//
// Written for any number of CPUs: waits for another thread to reach a
// state poll with a sleep, never with a spin.
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/syscall.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/panic.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/string.h>
#include <orvek/timekeeping.h>

#include "../../kernel/futex/futex.h"

namespace {

#define FX_BASE 0x8000000000UL
#define FX_PAGES 16
#define FX_PTE 0x7UL

__attribute__((aligned(4096))) u64 fx_pud[512];
__attribute__((aligned(4096))) u64 fx_pmd[512];
__attribute__((aligned(4096))) u64 fx_pte[512];
__attribute__((aligned(4096))) u8 fx_pages[FX_PAGES][4096];

// Maps the pages (once) and clears them for the next case.
void fx_map(void)
{
	u64 *pgd = (u64 *)__va(native_read_cr3() & PAGE_MASK);
	if (!pgd[1]) {
		fx_pud[0] = __pa(fx_pmd) | FX_PTE;
		fx_pmd[0] = __pa(fx_pte) | FX_PTE;
		for (int i = 0; i < FX_PAGES; i++)
			fx_pte[i] = __pa(fx_pages[i]) | FX_PTE;
		pgd[1] = __pa(fx_pud) | FX_PTE;
		native_write_cr3(native_read_cr3());
	}
	memset(fx_pages, 0, sizeof(fx_pages));
}

u32 __user *uw(unsigned long off)
{
	return (u32 __user *)(FX_BASE + off);
}

u32 *kw(unsigned long off)
{
	return (u32 *)(&fx_pages[0][0] + off);
}

u32 tid(struct task_struct *t)
{
	return (u32)t->pid;
}

ktime_t in_ms(int ms)
{
	return ktime_get() + (ktime_t)ms * 1000000;
}

// A thread of the suite running fn; reaped by fx_join.
struct fx_thread {
	int (*fn)(struct fx_thread *th);
	struct task_struct *task;
	pid_t pid;
	long arg;
	int result;
	int order;	      // when it got what it waited for
	volatile int step;    // progress marks set by fn
	volatile int go;      // set by the suite to let fn continue
	u32 seen;	      // a word value fn observed
	int prio_after;
	volatile bool done;
};

atomic_t fx_order;

int fx_body(void *data)
{
	struct fx_thread *th = (struct fx_thread *)data;
	th->task = current;
	th->result = th->fn(th);
	WRITE_ONCE(th->done, true);
	do_exit(0);
}

bool fx_start(struct fx_thread *th, int (*fn)(struct fx_thread *), long arg = 0, bool user = false)
{
	th->fn = fn;
	th->arg = arg;
	th->task = nullptr;
	th->done = false;
	th->step = 0;
	th->go = 0;
	th->pid = user ? user_mode_thread(fx_body, th, SIGCHLD) : kernel_thread(fx_body, th, "futex-test", SIGCHLD);
	return th->pid > 0;
}

void fx_join(struct fx_thread *th)
{
	int status;
	if (th->pid > 0)
		kernel_wait(th->pid, &status);
	th->pid = 0;
}

void fx_wait_step(struct fx_thread *th, int step)
{
	for (int i = 0; i < 5000 && READ_ONCE(th->step) < step; i++)
		msleep(1);
}

void fx_wait_go(struct fx_thread *th)
{
	while (!READ_ONCE(th->go))
		msleep(1);
}

// Until th's thread sleeps (off its run queue); false after about five
// seconds.
bool fx_wait_blocked(struct fx_thread *th)
{
	for (int i = 0; i < 5000; i++) {
		struct task_struct *t = READ_ONCE(th->task);
		if (t && task_state(t) != TS_RUNNING && !READ_ONCE(t->on_rq))
			return true;
		msleep(1);
	}
	return false;
}

// Waiters queued on the private futex at uaddr.
int fx_queued(u32 __user *uaddr)
{
	union futex_key key = FUTEX_KEY_INIT;
	struct futex_q *q;
	int n = 0;

	if (get_futex_key(uaddr, false, &key, FUTEX_READ))
		return -1;
	struct futex_hash_bucket *hb = futex_hash(&key);
	spin_lock(&hb->lock);
	list_for_each_entry(q, &hb->chain.node_list, list.node_list)
		n += futex_match(&q->key, &key);
	spin_unlock(&hb->lock);
	return n;
}

bool fx_wait_queued(u32 __user *uaddr, int n)
{
	for (int i = 0; i < 5000; i++) {
		if (fx_queued(uaddr) >= n)
			return true;
		msleep(1);
	}
	return false;
}

// A plain waiter on word arg (value 0) with a two-second limit.
int waiter_any(struct fx_thread *th)
{
	ktime_t t = in_ms(2000);
	int ret = futex_wait(uw(th->arg), 0, 0, &t, FUTEX_BITSET_MATCH_ANY);
	th->order = atomic_inc_return(&fx_order);
	return ret;
}

int waiter_bit2(struct fx_thread *th)
{
	ktime_t t = in_ms(2000);
	return futex_wait(uw(th->arg), 0, 0, &t, 0x2);
}

} // namespace

KTEST(futex, hash_table_scales_with_possible_cpus)
{
	unsigned long want = 1;
	while (want < 256UL * num_possible_cpus())
		want <<= 1;
	KT_EXPECT_EQ(futex_hashsize(), want);
}

// Argument and state errors through the operation decoder, each with a
// fresh page.
KTEST(futex, operation_errors)
{
	u32 me = tid(current);
	static const struct {
		const char *name;
		u32 word;
		unsigned long off;
		int op;
		u32 val;
		unsigned long val2;
		u32 val3;
		long ret;
	} cases[] = {
		{"misaligned word", 0, 1, FUTEX_WAIT, 0, 0, 0, -EINVAL},
		{"unknown command 2", 0, 0, FUTEX_FD, 0, 0, 0, -ENOSYS},
		{"unknown command 14", 0, 0, 14, 0, 0, 0, -ENOSYS},
		{"wait with the real-time clock", 0, 0, FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 0, 0, 0, -ENOSYS},
		{"value changed", 1, 0, FUTEX_WAIT, 0, 0, 0, -EAGAIN},
		{"bitset 0", 0, 0, FUTEX_WAIT_BITSET, 0, 0, 0, -EINVAL},
		{"wake bitset 0", 0, 0, FUTEX_WAKE_BITSET, 1, 0, 0, -EINVAL},
		{"wake with nobody waiting", 0, 0, FUTEX_WAKE, 1, 0, 0, 0},
		{"stale requeue value", 3, 0, FUTEX_CMP_REQUEUE, 1, 1, 2, -EAGAIN},
		{"negative requeue count", 0, 0, FUTEX_REQUEUE, (u32)-1, 1, 0, -EINVAL},
		{"requeue-to-PI waking 2", 0, 0, FUTEX_CMP_REQUEUE_PI, 2, 1, 0, -EINVAL},
		{"unknown wake-op", 0, 0, FUTEX_WAKE_OP, 1, 1, 5u << 28, -ENOSYS},
		{"PI unlock of another's word", 12345, 0, FUTEX_UNLOCK_PI, 0, 0, 0, -EPERM},
		{"PI lock of a vanished owner", 0x3ffffff0, 0, FUTEX_LOCK_PI, 0, 0, 0, -ESRCH},
	};
	fx_map();
	for (const auto &c : cases) {
		memset(fx_pages[0], 0, 64);
		*kw(0) = c.word;
		long ret = do_futex(uw(c.off), c.op | FUTEX_PRIVATE_FLAG, c.val, nullptr, uw(64), (u32)c.val2, c.val3);
		if (ret != c.ret)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, expected %ld", c.name, ret, c.ret);
	}
	KT_EXPECT_EQ(do_futex((u32 __user *)0xffff888000000000UL, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr,
			      nullptr, 0, 0),
		     -EFAULT);

	// Own PI word: a second lock is a deadlock; trylock and unlock of a
	// free word leave it free.
	*kw(0) = me;
	KT_EXPECT_EQ(do_futex(uw(0), FUTEX_LOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0, 0), -EDEADLK);
	*kw(0) = 0;
	KT_EXPECT_EQ(do_futex(uw(0), FUTEX_TRYLOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0, 0), 0);
	KT_EXPECT_EQ(*kw(0), me);
	KT_EXPECT_EQ(do_futex(uw(0), FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0, 0), 0);
	KT_EXPECT_EQ(*kw(0), 0u);
	// A dead owner's word with no owner left is taken over, the mark kept.
	*kw(0) = FUTEX_OWNER_DIED;
	KT_EXPECT_EQ(do_futex(uw(0), FUTEX_TRYLOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0, 0), 0);
	KT_EXPECT_EQ(*kw(0), me | FUTEX_OWNER_DIED);
	KT_EXPECT_EQ(do_futex(uw(0), FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0, 0), 0);
	KT_EXPECT_EQ(*kw(0), 0u);
}

namespace {

constexpr int kRounds = 300;

// Ping-pong over one word: the suite writes odd values, the peer even
// ones; each side waits with a limit so that a lost wake-up shows as a
// time-out instead of a hang.
int pong_side(struct fx_thread *th)
{
	int timeouts = 0;
	for (u32 i = 0; i < kRounds; i++) {
		u32 want = 2 * i + 1;
		for (;;) {
			u32 v = READ_ONCE(*kw(0));
			if (v == want)
				break;
			ktime_t t = in_ms(1000);
			if (futex_wait(uw(0), 0, v, &t, FUTEX_BITSET_MATCH_ANY) == -ETIMEDOUT)
				timeouts++;
		}
		WRITE_ONCE(*kw(0), want + 1);
		futex_wake(uw(0), 0, 1, FUTEX_BITSET_MATCH_ANY);
	}
	th->seen = (u32)timeouts;
	return 0;
}

} // namespace

KTEST(futex, no_lost_wakeup_over_many_rounds)
{
	struct fx_thread th;
	int timeouts = 0;

	fx_map();
	KT_EXPECT(fx_start(&th, pong_side));
	for (u32 i = 0; i < kRounds; i++) {
		WRITE_ONCE(*kw(0), 2 * i + 1);
		futex_wake(uw(0), 0, 1, FUTEX_BITSET_MATCH_ANY);
		for (;;) {
			u32 v = READ_ONCE(*kw(0));
			if (v == 2 * i + 2)
				break;
			ktime_t tm = in_ms(1000);
			if (futex_wait(uw(0), 0, v, &tm, FUTEX_BITSET_MATCH_ANY) == -ETIMEDOUT)
				timeouts++;
		}
	}
	fx_join(&th);
	KT_EXPECT_EQ(timeouts, 0);
	KT_EXPECT_EQ(th.seen, 0u);
	KT_EXPECT_EQ(*kw(0), 2u * kRounds);
	KT_EXPECT_EQ(fx_queued(uw(0)), 0);
}

KTEST(futex, wake_filters_by_bitset_and_times_out)
{
	struct fx_thread th;

	fx_map();
	KT_EXPECT(fx_start(&th, waiter_bit2));
	KT_EXPECT(fx_wait_queued(uw(0), 1));
	KT_EXPECT_EQ(futex_wake(uw(0), 0, 1, 0x1), 0);
	KT_EXPECT_EQ(futex_wake(uw(0), 0, 1, 0x6), 1);
	fx_join(&th);
	KT_EXPECT_EQ(th.result, 0);

	// Nobody wakes it: the absolute limit ends the wait, unqueued.
	ktime_t tm = in_ms(20);
	KT_EXPECT_EQ(futex_wait(uw(0), 0, 0, &tm, FUTEX_BITSET_MATCH_ANY), -ETIMEDOUT);
	KT_EXPECT(ktime_get() >= tm);
	KT_EXPECT_EQ(fx_queued(uw(0)), 0);
}

// Equal priorities wake in arrival order; a real-time waiter queued last
// is woken first.
KTEST(futex, wake_order_by_priority_then_arrival)
{
	struct fx_thread th[4];

	fx_map();
	atomic_set(&fx_order, 0);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT(fx_start(&th[i], waiter_any));
		KT_EXPECT(fx_wait_queued(uw(0), i + 1));
	}
	KT_EXPECT(fx_start(&th[3], [](struct fx_thread *self) {
		struct sched_param sp = {};
		sp.sched_priority = 10;
		sched_setscheduler_nocheck(current, SCHED_FIFO, &sp);
		return waiter_any(self);
	}));
	KT_EXPECT(fx_wait_queued(uw(0), 4));
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(futex_wake(uw(0), 0, 1, FUTEX_BITSET_MATCH_ANY), 1);
		msleep(5);
	}
	for (auto &w : th)
		fx_join(&w);
	static const int want_order[] = {2, 3, 4, 1};
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(th[i].result, 0);
		KT_EXPECT_EQ(th[i].order, want_order[i]);
	}
}

KTEST(futex, wake_op_changes_second_word_and_wakes_on_compare)
{
	struct fx_thread a, b;

	fx_map();
	*kw(64) = 5;
	KT_EXPECT(fx_start(&a, waiter_any, 0));
	KT_EXPECT(fx_start(&b, [](struct fx_thread *) {
		ktime_t tm = in_ms(2000);
		return futex_wait(uw(64), 0, 5, &tm, FUTEX_BITSET_MATCH_ANY);
	}));
	KT_EXPECT(fx_wait_queued(uw(0), 1));
	KT_EXPECT(fx_wait_queued(uw(64), 1));
	// Old value 5 is above 0: both words' waiters wake.
	KT_EXPECT_EQ(futex_wake_op(uw(0), 0, uw(64), 1, 1, FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_GT, 0)), 2);
	KT_EXPECT_EQ(*kw(64), 6u);
	fx_join(&a);
	fx_join(&b);
	KT_EXPECT_EQ(a.result, 0);
	KT_EXPECT_EQ(b.result, 0);
	// A false comparison still applies the operation but wakes nobody
	// on the second word.
	KT_EXPECT_EQ(futex_wake_op(uw(0), 0, uw(64), 1, 1, FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_EQ, 0)), 0);
	KT_EXPECT_EQ(*kw(64), 0u);
}

KTEST(futex, requeue_wakes_one_and_moves_the_rest)
{
	struct fx_thread th[5];
	u32 cmp = 0;

	fx_map();
	for (auto &w : th)
		KT_EXPECT(fx_start(&w, waiter_any, 0));
	KT_EXPECT(fx_wait_queued(uw(0), 5));

	u32 stale = 1;
	KT_EXPECT_EQ(futex_requeue(uw(0), 0, uw(128), 1, 10, &stale, 0), -EAGAIN);
	KT_EXPECT_EQ(fx_queued(uw(0)), 5);

	KT_EXPECT_EQ(futex_requeue(uw(0), 0, uw(128), 1, 10, &cmp, 0), 5);
	KT_EXPECT_EQ(fx_queued(uw(0)), 0);
	KT_EXPECT_EQ(fx_queued(uw(128)), 4);
	KT_EXPECT_EQ(futex_wake(uw(0), 0, 10, FUTEX_BITSET_MATCH_ANY), 0);
	KT_EXPECT_EQ(futex_wake(uw(128), 0, 10, FUTEX_BITSET_MATCH_ANY), 4);
	for (auto &w : th) {
		fx_join(&w);
		KT_EXPECT_EQ(w.result, 0);
	}
}

namespace {

// Takes the PI futex at word 0 by trylock, waits for go, unlocks.
int pi_owner(struct fx_thread *th)
{
	th->seen = (u32)futex_lock_pi(uw(0), 0, nullptr, 1);
	th->step = 1;
	fx_wait_go(th);
	int ret = futex_unlock_pi(uw(0), 0);
	th->prio_after = current->prio;
	return ret;
}

// Blocks on the PI futex, records the word once it owns it, unlocks.
int pi_waiter(struct fx_thread *th)
{
	if (th->arg) {
		struct sched_param sp = {};
		sp.sched_priority = (int)th->arg;
		sched_setscheduler_nocheck(current, SCHED_FIFO, &sp);
	}
	int ret = futex_lock_pi(uw(0), 0, nullptr, 0);
	th->order = atomic_inc_return(&fx_order);
	th->seen = READ_ONCE(*kw(0));
	th->prio_after = current->prio;
	if (!ret)
		ret = futex_unlock_pi(uw(0), 0);
	return ret;
}

} // namespace

KTEST(futex, pi_handover_to_the_highest_waiter_and_owner_boost)
{
	struct fx_thread owner, fair, rt;

	fx_map();
	atomic_set(&fx_order, 0);
	KT_EXPECT(fx_start(&owner, pi_owner, 0, true));
	fx_wait_step(&owner, 1);
	KT_EXPECT_EQ(owner.seen, 0u);
	KT_EXPECT_EQ(*kw(0), tid(owner.task));
	int normal = owner.task->prio;

	KT_EXPECT(fx_start(&fair, pi_waiter, 0, true));
	KT_EXPECT(fx_wait_blocked(&fair));
	KT_EXPECT_EQ(*kw(0), tid(owner.task) | FUTEX_WAITERS);
	KT_EXPECT(fx_start(&rt, pi_waiter, 50, true));
	KT_EXPECT(fx_wait_blocked(&rt));
	// The owner runs at its highest waiter's priority while it holds
	// the lock, and at its own again once it handed it over.
	KT_EXPECT_EQ(owner.task->prio, rt.task->prio);
	KT_EXPECT(rt.task->prio < 100);

	owner.go = 1;
	fx_join(&owner);
	fx_join(&rt);
	fx_join(&fair);
	KT_EXPECT_EQ(owner.result, 0);
	KT_EXPECT_EQ(owner.prio_after, normal);
	KT_EXPECT_EQ(rt.result, 0);
	KT_EXPECT_EQ(rt.order, 1);
	KT_EXPECT_EQ(rt.seen, tid(rt.task) | FUTEX_WAITERS);
	KT_EXPECT_EQ(fair.result, 0);
	KT_EXPECT_EQ(fair.order, 2);
	KT_EXPECT_EQ(fair.seen, tid(fair.task) | FUTEX_WAITERS);
	KT_EXPECT_EQ(*kw(0), 0u);
}

namespace {

// Owner side of the hand-over race: the word gained the waiters bit
// after the owner read it, so the exchange fails with -EAGAIN; the state's
// wait lock must be free again and interrupts on before the retry.
int pi_owner_racing(struct fx_thread *th)
{
	if (futex_lock_pi(uw(0), 0, nullptr, 1))
		return -1;
	th->step = 1;
	fx_wait_go(th);

	union futex_key key = FUTEX_KEY_INIT;
	get_futex_key(uw(0), false, &key, FUTEX_WRITE);
	struct futex_hash_bucket *hb = futex_hash(&key);
	spin_lock(&hb->lock);
	struct futex_q *top = futex_top_waiter(hb, &key);
	struct futex_pi_state *ps = top ? top->pi_state : nullptr;
	if (!ps) {
		spin_unlock(&hb->lock);
		return -2;
	}
	get_pi_state(ps);
	raw_spin_lock_irq(&ps->pi_mutex.wait_lock);
	spin_unlock(&hb->lock);

	th->seen = (u32)wake_futex_pi(uw(0), tid(current), ps);
	th->step = raw_spin_is_locked(&ps->pi_mutex.wait_lock) ? 10 : 2;
	th->order = irqs_disabled();
	if (th->step == 10)
		raw_spin_unlock_irq(&ps->pi_mutex.wait_lock);
	put_pi_state(ps);
	return futex_unlock_pi(uw(0), 0);
}

} // namespace

KTEST(futex, pi_unlock_retry_leaves_no_lock_held)
{
	struct fx_thread owner, waiter;

	fx_map();
	KT_EXPECT(fx_start(&owner, pi_owner_racing, 0, true));
	fx_wait_step(&owner, 1);
	KT_EXPECT(fx_start(&waiter, pi_waiter, 0, true));
	KT_EXPECT(fx_wait_blocked(&waiter));
	owner.go = 1;
	fx_join(&owner);
	fx_join(&waiter);
	KT_EXPECT_EQ((int)owner.seen, -EAGAIN);
	KT_EXPECT_EQ(owner.step, 2);
	KT_EXPECT_EQ(owner.order, 0);
	KT_EXPECT_EQ(owner.result, 0);
	KT_EXPECT_EQ(waiter.result, 0);
	KT_EXPECT_EQ(waiter.seen, tid(waiter.task) | FUTEX_WAITERS);
	KT_EXPECT_EQ(*kw(0), 0u);
}

// -EAGAIN without a task is the ordinary retry after a changed word: it
// must neither warn nor wait. -EBUSY with an exiting owner waits for its
// exit cleanup and drops the reference it was handed.
KTEST(futex, owner_exit_wait_only_for_busy_owners)
{
	bool tainted = test_taint(TAINT_WARN);

	wait_for_owner_exiting(-EAGAIN, nullptr);
	if (!tainted)
		KT_EXPECT(!test_taint(TAINT_WARN));

	struct task_struct *me = current;
	unsigned int refs = refcount_read(&me->usage);
	get_task_struct(me);
	wait_for_owner_exiting(-EBUSY, me);
	KT_EXPECT_EQ(refcount_read(&me->usage), refs);
	KT_EXPECT(!mutex_is_locked(&me->futex_exit_mutex));
}

namespace {

// Robust-list layouts on the pages: the head at offset 0, entries of 16
// bytes from offset 64, each entry's futex word 8 bytes after it.
#define RB_ENTRIES 64UL
#define RB_OFFSET 8L

void robust_build(unsigned int n, unsigned int loop_to, u32 word)
{
	struct robust_list_head *h = (struct robust_list_head *)kw(0);
	h->list.next = n ? (struct robust_list *)(FX_BASE + RB_ENTRIES) : (struct robust_list *)FX_BASE;
	h->futex_offset = RB_OFFSET;
	h->list_op_pending = nullptr;
	for (unsigned int i = 0; i < n; i++) {
		unsigned long e = RB_ENTRIES + 16UL * i;
		unsigned long next = i + 1 < n ? FX_BASE + e + 16 : (loop_to == ~0u ? FX_BASE : FX_BASE + RB_ENTRIES + 16UL * loop_to);
		*(unsigned long *)kw(e) = next;
		*kw(e + RB_OFFSET) = word;
	}
}

unsigned int robust_marked(unsigned int n)
{
	unsigned int marked = 0;
	for (unsigned int i = 0; i < n; i++)
		marked += (*kw(RB_ENTRIES + 16UL * i + RB_OFFSET) & ~FUTEX_WAITERS) == FUTEX_OWNER_DIED;
	return marked;
}

// Holds every lock of the list the suite built for it and dies.
int robust_holder(struct fx_thread *th)
{
	current->robust_list = (struct robust_list_head __user *)FX_BASE;
	unsigned int n = (unsigned int)th->arg;
	for (unsigned int i = 0; i < n; i++)
		*kw(RB_ENTRIES + 16UL * i + RB_OFFSET) = tid(current) | (i == 0 ? FUTEX_WAITERS : 0);
	return 0;
}

} // namespace

KTEST(futex, dead_owner_leaves_owner_died)
{
	struct fx_thread th;

	fx_map();
	robust_build(3, ~0u, 0);
	KT_EXPECT(fx_start(&th, robust_holder, 3, true));
	fx_join(&th);
	// Thread ID gone, owner-died set, the waiters bit as it was.
	KT_EXPECT_EQ(*kw(RB_ENTRIES + RB_OFFSET), FUTEX_OWNER_DIED | FUTEX_WAITERS);
	KT_EXPECT_EQ(*kw(RB_ENTRIES + 16 + RB_OFFSET), FUTEX_OWNER_DIED);
	KT_EXPECT_EQ(*kw(RB_ENTRIES + 32 + RB_OFFSET), FUTEX_OWNER_DIED);
}

KTEST(futex, robust_walk_stops_at_the_limit)
{
	struct fx_thread th;
	static const struct {
		const char *name;
		unsigned int n;
		unsigned int loop_to;
		unsigned int marked;
	} cases[] = {
		{"3000 entries", 3000, ~0u, ROBUST_LIST_LIMIT},
		{"circular, never back at the head", 10, 0, 10},
	};
	for (const auto &c : cases) {
		fx_map();
		robust_build(c.n, c.loop_to, 0);
		KT_EXPECT(fx_start(&th, robust_holder, c.n, true));
		fx_join(&th);
		unsigned int marked = robust_marked(c.n);
		if (marked != c.marked)
			ktest_fail(t, __FILE__, __LINE__, "%s: %u marked, expected %u", c.name, marked, c.marked);
	}
}

KTEST(futex, robust_list_registration)
{
	struct pt_regs regs = {};
	regs.di = FX_BASE;
	regs.si = 16;
	KT_EXPECT_EQ(__x64_sys_set_robust_list(&regs), -EINVAL);
	regs.si = sizeof(struct robust_list_head);
	KT_EXPECT_EQ(__x64_sys_set_robust_list(&regs), 0);
	KT_EXPECT_EQ((unsigned long)futex_get_robust_list_common(0, false), FX_BASE);
	KT_EXPECT_EQ(PTR_ERR(futex_get_robust_list_common(0x3ffffff0, false)), -ESRCH);
	current->robust_list = nullptr;
}
