// Klists. A node's life: detached (n_klist NULL) -> live on a list (count
// >= 1) -> dead (marked, still linked while iterators hold it, invisible
// to walks) -> unlinked and detached when the count reaches zero. The
// release runs with the owner's k_lock held and takes klist_remove_lock
// inside it to wake removers waiting for this node.
#include <orvek/bug.h>
#include <orvek/klist.h>
#include <orvek/sched.h>
#include <orvek/wait.h>

#define KNODE_DEAD 1UL
#define KNODE_KLIST_MASK (~KNODE_DEAD)

namespace {

// A remover waiting on its own stack for its node's release.
struct klist_waiter {
	struct list_head list;
	struct klist_node *node;
	struct task_struct *process;
	int woken;
};

DEFINE_SPINLOCK(klist_remove_lock);
LIST_HEAD(klist_remove_waiters); // guarded by klist_remove_lock

inline struct klist *knode_klist(struct klist_node *knode)
{
	return (struct klist *)((unsigned long)knode->n_klist & KNODE_KLIST_MASK);
}

inline bool knode_dead(struct klist_node *knode)
{
	return (unsigned long)knode->n_klist & KNODE_DEAD;
}

inline void knode_set_klist(struct klist_node *knode, struct klist *klist)
{
	knode->n_klist = klist;
	// The list is never a dead pointer.
	WARN_ON(knode_dead(knode));
}

inline void knode_kill(struct klist_node *knode)
{
	WARN_ON(knode_dead(knode));
	knode->n_klist = (void *)((unsigned long)knode->n_klist | KNODE_DEAD);
}

inline struct klist_node *to_klist_node(struct list_head *n)
{
	return container_of(n, struct klist_node, n_node);
}

void klist_node_init(struct klist *k, struct klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

// The last reference is gone; k_lock is held.
void klist_release(struct kref *kref)
{
	struct klist_node *n = container_of(kref, struct klist_node, n_ref);
	struct list_head *p, *tmp;

	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);
	spin_lock(&klist_remove_lock);
	list_for_each_safe(p, tmp, &klist_remove_waiters) {
		struct klist_waiter *waiter = list_entry(p, struct klist_waiter, list);

		if (waiter->node != n)
			continue;
		// Once woken is set the waiter may return and its stack frame
		// go away: read the task first.
		struct task_struct *process = waiter->process;
		list_del(&waiter->list);
		smp_store_release(&waiter->woken, 1);
		smp_mb();
		wake_up_process(process);
	}
	spin_unlock(&klist_remove_lock);
	knode_set_klist(n, nullptr);
}

int klist_dec_and_del(struct klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

void klist_put(struct klist_node *n, bool kill)
{
	struct klist *k = knode_klist(n);
	void (*put)(struct klist_node *) = k->put;

	spin_lock(&k->k_lock);
	if (kill)
		knode_kill(n);
	if (!klist_dec_and_del(n))
		put = nullptr;
	spin_unlock(&k->k_lock);
	if (put)
		put(n);
}

} // namespace

extern "C" {

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_lock(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
	spin_unlock(&k->k_lock);
}

void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_lock(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
	spin_unlock(&k->k_lock);
}

void klist_add_behind(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	spin_lock(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
	spin_unlock(&k->k_lock);
}

void klist_add_before(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	spin_lock(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
	spin_unlock(&k->k_lock);
}

void klist_del(struct klist_node *n)
{
	klist_put(n, true);
}

void klist_remove(struct klist_node *n)
{
	struct klist_waiter waiter;

	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;

	spin_lock(&klist_remove_lock);
	list_add(&waiter.list, &klist_remove_waiters);
	spin_unlock(&klist_remove_lock);

	klist_del(n);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (smp_load_acquire(&waiter.woken))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

int klist_node_attached(struct klist_node *n)
{
	return n->n_klist != nullptr;
}

void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n)
{
	i->i_klist = k;
	i->i_cur = nullptr;
	if (n && kref_get_unless_zero(&n->n_ref))
		i->i_cur = n;
}

void klist_iter_init(struct klist *k, struct klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}

void klist_iter_exit(struct klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

} // extern "C"

namespace {

// Moves the iterator one live node forwards (next) or backwards (prev).
struct klist_node *klist_step(struct klist_iter *i, bool forward)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *last = i->i_cur;
	struct klist_node *head = to_klist_node(&i->i_klist->k_list);
	struct klist_node *cand;
	spin_lock_irqsave_guard guard(&i->i_klist->k_lock);

	if (last) {
		cand = to_klist_node(forward ? last->n_node.next : last->n_node.prev);
		if (!klist_dec_and_del(last))
			put = nullptr;
	} else {
		cand = to_klist_node(forward ? i->i_klist->k_list.next : i->i_klist->k_list.prev);
		put = nullptr;
	}

	i->i_cur = nullptr;
	while (cand != head) {
		if (likely(!knode_dead(cand))) {
			kref_get(&cand->n_ref);
			i->i_cur = cand;
			break;
		}
		cand = to_klist_node(forward ? cand->n_node.next : cand->n_node.prev);
	}
	return put ? last : nullptr;
}

} // namespace

extern "C" {

struct klist_node *klist_next(struct klist_iter *i)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *released = klist_step(i, true);

	// put runs after the lock is dropped.
	if (released)
		put(released);
	return i->i_cur;
}

struct klist_node *klist_prev(struct klist_iter *i)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *released = klist_step(i, false);

	if (released)
		put(released);
	return i->i_cur;
}

} // extern "C"
