// epoll. An instance is an anonymous file holding a red-black tree of
// items (one per watched file and descriptor) and a ready list. Each item
// hangs wait entries on the watched file's queues once, at insertion;
// their callback, ep_poll_callback, links the item on the ready list, and
// epoll_wait only harvests that list.
//
// Locking, outermost first:
// - epmutex: global, taken only by additions that need the loop and path
//   checks; guards loop_check_gen, inserting_into, tfile_check_list,
//   path_count and every instance's gen and loop_check_depth.
// - ep->mtx: the tree, item masks, harvesting and the instance's own poll.
//   An outer instance's mtx nests outside an inner one's.
// - file->f_lock of a watched file: its f_ep list of items.
// - ep->lock: spinlock taken with interrupts off (the callback runs from
//   wake-ups in any context): rdllist, ovflist and every wake-up of wq.
//   The callback never sleeps and never takes mtx.
// Items and instances are freed after an RCU grace period; the upward
// walks of the loop and path checks follow the f_ep and refs lists under
// RCU.
#include <arch/ptrace.h>
#include <arch/uaccess.h>
#include <orvek/anon_inodes.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/eventpoll.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_types.h>
#include <orvek/hrtimer.h>
#include <orvek/init.h>
#include <orvek/ktime.h>
#include <orvek/mm.h>
#include <orvek/mmzone.h>
#include <orvek/mutex.h>
#include <orvek/percpu_counter.h>
#include <orvek/pm_wakeup.h>
#include <orvek/poll.h>
#include <orvek/rbtree.h>
#include <orvek/rcupdate.h>
#include <orvek/refcount.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/time.h>
#include <orvek/time64.h>
#include <orvek/timekeeping.h>
#include <orvek/uaccess.h>
#include <orvek/ucount.h>
#include <orvek/wait.h>
#include <uapi/orvek/fcntl.h>
#include "internal.h"

#define EP_PRIVATE_BITS (EP_WAKE_UP | EP_ONE_SHOT | EP_EDGE_TRIGGERED | EP_EXCLUSIVE)
#define EPOLLINOUT_BITS (EPOLLIN | EPOLLOUT)
#define EP_EXCLUSIVE_OK_BITS (EPOLLINOUT_BITS | EPOLLERR | EPOLLHUP | EP_WAKE_UP | EP_EDGE_TRIGGERED | EP_EXCLUSIVE)
// Set by the asynchronous ring interface on its own wake-ups and passed on
// to nested ones.
#define EP_RING_WAKE 0x08000000U

#define EP_MAX_NESTS 4
#define EP_MAX_EVENTS ((int)(__INT_MAX__ / sizeof(struct epoll_event)))
// ovflist and an item's next when not chaining.
#define EP_UNACTIVE_PTR ((struct epitem *)-1L)

struct epoll_filefd {
	struct file *file; // not referenced: the item goes before the file does
	int fd;
};

struct eppoll_entry {
	struct eppoll_entry *next;
	struct epitem *base;
	wait_queue_entry_t wait;
	// Cleared with release ordering when the queue announces it is being
	// freed; read with acquire ordering under RCU by removal.
	wait_queue_head_t *whead;
};

struct epitem {
	union {
		struct rb_node rbn; // in ep->rbr, under ep->mtx
		struct rcu_head rcu; // after removal
	};
	struct list_head rdllink; // under ep->lock; self-linked when on no list
	struct epitem *next;	  // ovflist chain under ep->lock
	struct epoll_filefd ffd;
	bool dying;			// set under the file's f_lock by its release
	struct eppoll_entry *pwqlist; // under ep->mtx
	struct eventpoll *ep;
	struct hlist_node fllink;	      // on the file's f_ep list, under its f_lock
	struct wakeup_source *ws;	      // RCU
	struct epoll_event event;	      // under ep->mtx (mask read by the callback)
};

struct eventpoll {
	struct mutex mtx;
	wait_queue_head_t wq;	     // waiters in epoll_wait
	wait_queue_head_t poll_wait; // pollers of the instance file
	struct list_head rdllist;    // under lock
	spinlock_t lock;
	struct rb_root_cached rbr;   // under mtx
	struct epitem *ovflist;	     // under lock
	struct wakeup_source *ws;    // under mtx
	struct user_struct *user;
	struct file *file;
	u64 gen;		  // under epmutex
	struct hlist_head refs;	  // items of other instances watching this one, under file->f_lock
	u8 loop_check_depth;	  // under epmutex
	refcount_t refcount;	  // the file's and one per item
	struct rcu_head rcu;
	unsigned int napi_id;
};

// The f_ep list of a file that is not an instance.
struct epitems_head {
	struct hlist_head epitems;
	struct epitems_head *next; // on tfile_check_list; null when not listed
};

struct ep_pqueue {
	poll_table pt;
	struct epitem *epi; // cleared when a wait entry could not be allocated
};

static DEFINE_MUTEX(epmutex);
static u64 loop_check_gen = 0;
static struct eventpoll *inserting_into;
static struct epitems_head *tfile_check_list = (struct epitems_head *)EP_UNACTIVE_PTR;

static unsigned long max_user_watches;
static const unsigned long long_zero = 0;
static const unsigned long long_max = (unsigned long)__LONG_MAX__;

static struct kmem_cache *epi_cache;
static struct kmem_cache *pwq_cache;
static struct kmem_cache *ephead_cache;

static unsigned int ep_eventpoll_poll(struct file *file, poll_table *wait);
static int ep_eventpoll_release(struct inode *inode, struct file *file);
static void ep_show_fdinfo(struct seq_file *m, struct file *f);

static const struct file_operations eventpoll_fops = {
	.llseek = noop_llseek,
	.poll = ep_eventpoll_poll,
	.release = ep_eventpoll_release,
	.show_fdinfo = ep_show_fdinfo,
};

static inline bool is_file_epoll(struct file *f)
{
	return f->f_op == &eventpoll_fops;
}

// ---- small list helpers ----

static inline bool list_empty_careful_ep(const struct list_head *head)
{
	struct list_head *next = smp_load_acquire(&head->next);

	return list_is_head(next, head) && next == READ_ONCE(head->prev);
}

static inline void list_del_init_careful_ep(struct list_head *entry)
{
	__list_del_entry(entry);
	WRITE_ONCE(entry->prev, entry);
	smp_store_release(&entry->next, entry);
}

static inline void hlist_add_head_rcu_ep(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	WRITE_ONCE(n->pprev, &h->first);
	rcu_assign_pointer(h->first, n);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
}

// Keeps n->next so that RCU readers standing on n can go on.
static inline void hlist_del_rcu_ep(struct hlist_node *n)
{
	struct hlist_node *next = n->next;
	struct hlist_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		WRITE_ONCE(next->pprev, pprev);
	n->pprev = nullptr;
}

#define hlist_for_each_entry_rcu_ep(pos, head, member)                                            \
	for (pos = hlist_entry_safe(rcu_dereference((head)->first), __typeof__(*(pos)), member); pos; \
	     pos = hlist_entry_safe(rcu_dereference((pos)->member.next), __typeof__(*(pos)), member))

// ---- items ----

static inline bool ep_is_linked(struct epitem *epi)
{
	return !list_empty(&epi->rdllink);
}

static inline struct eppoll_entry *ep_pwq_from_wait(wait_queue_entry_t *p)
{
	return container_of(p, struct eppoll_entry, wait);
}

static inline struct epitem *ep_item_from_wait(wait_queue_entry_t *p)
{
	return ep_pwq_from_wait(p)->base;
}

static inline bool ep_events_available(struct eventpoll *ep)
{
	return !list_empty_careful_ep(&ep->rdllist) || READ_ONCE(ep->ovflist) != EP_UNACTIVE_PTR;
}

static inline int ep_cmp_ffd(const struct epoll_filefd *p1, const struct epoll_filefd *p2)
{
	if (p1->file > p2->file)
		return 1;
	if (p1->file < p2->file)
		return -1;
	return p1->fd - p2->fd;
}

// A reference on the watched file, unless its last one is already gone.
static struct file *epi_fget(const struct epitem *epi)
{
	struct file *file = epi->ffd.file;

	return atomic_long_inc_not_zero(&file->f_count) ? file : nullptr;
}

static void free_ephead(struct epitems_head *head)
{
	if (head)
		kmem_cache_free(ephead_cache, head);
}

static void list_file(struct file *file)
{
	struct epitems_head *head = container_of(file->f_ep, struct epitems_head, epitems);

	if (!head->next) {
		head->next = tfile_check_list;
		tfile_check_list = head;
	}
}

static void unlist_file(struct epitems_head *head)
{
	struct epitems_head *to_free = head;
	struct hlist_node *p;

	rcu_read_lock();
	p = rcu_dereference(head->epitems.first);
	if (p) {
		struct epitem *epi = container_of(p, struct epitem, fllink);

		spin_lock(&epi->ffd.file->f_lock);
		if (!hlist_empty(&head->epitems))
			to_free = nullptr;
		smp_store_release(&head->next, nullptr);
		spin_unlock(&epi->ffd.file->f_lock);
	}
	rcu_read_unlock();
	free_ephead(to_free);
}

static void clear_tfile_check_list(void)
{
	rcu_read_lock();
	while (tfile_check_list != (struct epitems_head *)EP_UNACTIVE_PTR) {
		struct epitems_head *head = tfile_check_list;

		tfile_check_list = head->next;
		unlist_file(head);
	}
	rcu_read_unlock();
}

// ---- wake locks ----

static inline struct wakeup_source *ep_wakeup_source(struct epitem *epi)
{
	return rcu_dereference(epi->ws);
}

static inline void ep_pm_stay_awake(struct epitem *epi)
{
	__pm_stay_awake(ep_wakeup_source(epi));
}

static inline bool ep_has_wakeup_source(struct epitem *epi)
{
	return READ_ONCE(epi->ws) != nullptr;
}

static inline void ep_pm_stay_awake_rcu(struct epitem *epi)
{
	rcu_read_lock();
	__pm_stay_awake(rcu_dereference(epi->ws));
	rcu_read_unlock();
}

static int ep_create_wakeup_source(struct epitem *epi)
{
	struct wakeup_source *ws;

	if (!epi->ep->ws) {
		epi->ep->ws = wakeup_source_register(nullptr, "eventpoll");
		if (!epi->ep->ws)
			return -ENOMEM;
	}
	ws = wakeup_source_register(nullptr, (const char *)epi->ffd.file->f_path.dentry->d_name.name);
	if (!ws)
		return -ENOMEM;
	rcu_assign_pointer(epi->ws, ws);
	return 0;
}

static void ep_destroy_wakeup_source(struct epitem *epi)
{
	struct wakeup_source *ws = ep_wakeup_source(epi);

	RCU_INIT_POINTER(epi->ws, nullptr);
	// The callback may be activating it under RCU right now.
	synchronize_rcu();
	wakeup_source_unregister(ws);
}

// ---- wait entries ----

static void ep_poll_safewake(struct eventpoll *ep, __poll_t pollflags)
{
	wake_up_poll(&ep->poll_wait, EPOLLIN | pollflags);
}

static void ep_remove_wait_queue(struct eppoll_entry *pwq)
{
	wait_queue_head_t *whead;

	rcu_read_lock();
	// A queue being freed clears whead and waits for a grace period
	// before it goes, so a non-null head here is still valid.
	whead = smp_load_acquire(&pwq->whead);
	if (whead)
		remove_wait_queue(whead, &pwq->wait);
	rcu_read_unlock();
}

static void ep_unregister_pollwait(struct eventpoll *ep, struct epitem *epi)
{
	struct eppoll_entry **p = &epi->pwqlist;
	struct eppoll_entry *pwq;

	(void)ep;
	while ((pwq = *p) != nullptr) {
		*p = pwq->next;
		ep_remove_wait_queue(pwq);
		kmem_cache_free(pwq_cache, pwq);
	}
}

// ---- scans of the ready list ----

static void ep_start_scan(struct eventpoll *ep, struct list_head *txlist)
{
	spin_lock_irq(&ep->lock);
	list_splice_init(&ep->rdllist, txlist);
	WRITE_ONCE(ep->ovflist, nullptr);
	spin_unlock_irq(&ep->lock);
}

static void ep_done_scan(struct eventpoll *ep, struct list_head *txlist)
{
	struct epitem *epi, *nepi;

	spin_lock_irq(&ep->lock);
	// Items that became ready during the scan: adding each at the head
	// reverses the chain, which restores their arrival order.
	for (nepi = READ_ONCE(ep->ovflist); (epi = nepi) != nullptr; nepi = epi->next, epi->next = EP_UNACTIVE_PTR) {
		if (!ep_is_linked(epi)) {
			list_add(&epi->rdllink, &ep->rdllist);
			ep_pm_stay_awake(epi);
		}
	}
	WRITE_ONCE(ep->ovflist, EP_UNACTIVE_PTR);
	list_splice(txlist, &ep->rdllist);
	__pm_relax(ep->ws);
	if (!list_empty(&ep->rdllist) && waitqueue_active(&ep->wq))
		wake_up(&ep->wq);
	spin_unlock_irq(&ep->lock);
}

// ---- instance lifetime ----

static void ep_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct eventpoll, rcu));
}

static void ep_free(struct eventpoll *ep)
{
	free_uid(ep->user);
	wakeup_source_unregister(ep->ws);
	call_rcu(&ep->rcu, ep_free_rcu);
}

static void epi_rcu_free(struct rcu_head *head)
{
	kmem_cache_free(epi_cache, container_of(head, struct epitem, rcu));
}

// Removes an item with ep->mtx held. Unless force (the watched file's
// release, which owns the removal), an item whose file is being closed is
// left to that release. Returns true when this dropped the last reference
// to the instance.
static bool __ep_remove(struct eventpoll *ep, struct epitem *epi, bool force)
{
	struct file *file = epi->ffd.file;
	struct epitems_head *to_free = nullptr;
	struct hlist_head *head;

	ep_unregister_pollwait(ep, epi);
	if (!force) {
		if (READ_ONCE(epi->dying))
			return false;
		// Holding a reference keeps the release from starting.
		if (!epi_fget(epi))
			return false;
	}

	spin_lock(&file->f_lock);
	head = file->f_ep;
	hlist_del_rcu_ep(&epi->fllink);
	if (hlist_empty(head)) {
		WRITE_ONCE(file->f_ep, nullptr);
		if (!is_file_epoll(file)) {
			struct epitems_head *v = container_of(head, struct epitems_head, epitems);

			if (!smp_load_acquire(&v->next))
				to_free = v;
		}
	}
	spin_unlock(&file->f_lock);
	free_ephead(to_free);

	rb_erase_cached(&epi->rbn, &ep->rbr);
	spin_lock_irq(&ep->lock);
	if (ep_is_linked(epi))
		list_del_init(&epi->rdllink);
	spin_unlock_irq(&ep->lock);

	wakeup_source_unregister(ep_wakeup_source(epi));
	call_rcu(&epi->rcu, epi_rcu_free);
	percpu_counter_dec(&ep->user->epoll_watches);
	bool last = refcount_dec_and_test(&ep->refcount);

	if (!force)
		fput(file);
	return last;
}

static void ep_remove_safe(struct eventpoll *ep, struct epitem *epi)
{
	WARN_ON_ONCE(__ep_remove(ep, epi, false));
}

static void ep_clear_and_put(struct eventpoll *ep)
{
	struct rb_node *rbp, *next;
	bool dispose;

	// Outer instances watching this one notice it going.
	if (waitqueue_active(&ep->poll_wait))
		ep_poll_safewake(ep, 0);

	mutex_lock(&ep->mtx);
	// Unhook every wait entry first, so that no callback links an item
	// while the items are being removed.
	for (rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp))
		ep_unregister_pollwait(ep, rb_entry(rbp, struct epitem, rbn));
	for (rbp = rb_first_cached(&ep->rbr); rbp; rbp = next) {
		next = rb_next(rbp);
		ep_remove_safe(ep, rb_entry(rbp, struct epitem, rbn));
		cond_resched();
	}
	dispose = refcount_dec_and_test(&ep->refcount);
	mutex_unlock(&ep->mtx);
	if (dispose)
		ep_free(ep);
}

static int ep_eventpoll_release(struct inode *inode, struct file *file)
{
	(void)inode;
	if (file->private_data)
		ep_clear_and_put((struct eventpoll *)file->private_data);
	return 0;
}

extern "C" void eventpoll_release_file(struct file *file)
{
	for (;;) {
		struct eventpoll *ep;
		struct epitem *epi;
		bool dispose;

		spin_lock(&file->f_lock);
		if (!file->f_ep || !file->f_ep->first) {
			spin_unlock(&file->f_lock);
			return;
		}
		epi = hlist_entry(file->f_ep->first, struct epitem, fllink);
		epi->dying = true;
		spin_unlock(&file->f_lock);

		// The item's reference keeps the instance alive: nobody else
		// removes a dying item.
		ep = epi->ep;
		mutex_lock(&ep->mtx);
		dispose = __ep_remove(ep, epi, true);
		mutex_unlock(&ep->mtx);
		if (dispose)
			ep_free(ep);
	}
}

static int ep_alloc(struct eventpoll **pep)
{
	struct eventpoll *ep = (struct eventpoll *)kzalloc(sizeof(*ep), GFP_KERNEL);

	if (unlikely(!ep))
		return -ENOMEM;
	mutex_init(&ep->mtx);
	spin_lock_init(&ep->lock);
	init_waitqueue_head(&ep->wq);
	init_waitqueue_head(&ep->poll_wait);
	INIT_LIST_HEAD(&ep->rdllist);
	ep->rbr = RB_ROOT_CACHED;
	ep->ovflist = EP_UNACTIVE_PTR;
	ep->user = get_uid(current_user());
	refcount_set(&ep->refcount, 1);
	*pep = ep;
	return 0;
}

// ---- polling ----

static __poll_t __ep_eventpoll_poll(struct file *file, poll_table *wait, int depth);

static __poll_t ep_item_poll(const struct epitem *epi, poll_table *pt, int depth)
{
	struct file *file = epi_fget(epi);
	__poll_t res;

	if (!file)
		return 0;
	pt->_key = epi->event.events;
	if (!is_file_epoll(file))
		res = vfs_poll(file, pt);
	else
		res = __ep_eventpoll_poll(file, pt, depth);
	fput(file);
	return res & epi->event.events;
}

static __poll_t __ep_eventpoll_poll(struct file *file, poll_table *wait, int depth)
{
	struct eventpoll *ep = (struct eventpoll *)file->private_data;
	LIST_HEAD(txlist);
	struct epitem *epi, *tmp;
	poll_table pt;
	__poll_t res = 0;

	init_poll_funcptr(&pt, nullptr);
	poll_wait(file, &ep->poll_wait, wait);

	// Loops were refused at insertion, so depth stays within the nesting
	// limit; the outer instance's mtx is held, and the inner one nests.
	mutex_lock_nested(&ep->mtx, depth);
	ep_start_scan(ep, &txlist);
	list_for_each_entry_safe(epi, tmp, &txlist, rdllink) {
		if (ep_item_poll(epi, &pt, depth + 1)) {
			res = EPOLLIN | EPOLLRDNORM;
			break;
		}
		// Nothing to report: off the ready list until the next wake-up.
		__pm_relax(ep_wakeup_source(epi));
		list_del_init(&epi->rdllink);
	}
	ep_done_scan(ep, &txlist);
	mutex_unlock(&ep->mtx);
	return res;
}

static unsigned int ep_eventpoll_poll(struct file *file, poll_table *wait)
{
	return __ep_eventpoll_poll(file, wait, 0);
}

static void ep_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventpoll *ep = (struct eventpoll *)f->private_data;

	mutex_lock(&ep->mtx);
	for (struct rb_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		struct inode *inode = epi->ffd.file->f_inode;

		seq_printf(m, "tfd: %8d events: %8x data: %16llx  pos:%lli ino:%lx sdev:%x\n", epi->ffd.fd,
			   epi->event.events, (unsigned long long)epi->event.data, (long long)epi->ffd.file->f_pos,
			   inode->i_ino, inode->i_sb->s_dev);
		if (seq_has_overflowed(m))
			break;
	}
	mutex_unlock(&ep->mtx);
}

// ---- the wake-up callback ----

// Runs under the watched queue's lock, in any context.
static int ep_poll_callback(wait_queue_entry_t *wait, unsigned mode, int sync, void *key)
{
	struct epitem *epi = ep_item_from_wait(wait);
	struct eventpoll *ep = epi->ep;
	__poll_t pollflags = (__poll_t)(unsigned long)key;
	unsigned long flags;
	bool pwake = false;
	int ewake = 0;

	(void)mode;
	spin_lock_irqsave(&ep->lock, flags);

	// A disabled item (one-shot, delivered) or a key it did not ask for.
	if (!(epi->event.events & ~EP_PRIVATE_BITS))
		goto out_unlock;
	if (pollflags && !(pollflags & epi->event.events))
		goto out_unlock;

	if (READ_ONCE(ep->ovflist) != EP_UNACTIVE_PTR) {
		// Harvesting: the scan end merges the chain.
		if (epi->next == EP_UNACTIVE_PTR) {
			epi->next = ep->ovflist;
			WRITE_ONCE(ep->ovflist, epi);
			ep_pm_stay_awake_rcu(epi);
		}
	} else if (!ep_is_linked(epi)) {
		list_add_tail(&epi->rdllink, &ep->rdllist);
		ep_pm_stay_awake_rcu(epi);
	}

	if (waitqueue_active(&ep->wq)) {
		if ((epi->event.events & EP_EXCLUSIVE) && !(pollflags & POLLFREE)) {
			switch (pollflags & EPOLLINOUT_BITS) {
			case EPOLLIN:
				if (epi->event.events & EPOLLIN)
					ewake = 1;
				break;
			case EPOLLOUT:
				if (epi->event.events & EPOLLOUT)
					ewake = 1;
				break;
			case 0:
				ewake = 1;
				break;
			}
		}
		if (sync)
			__wake_up_sync(&ep->wq, TASK_NORMAL);
		else
			wake_up(&ep->wq);
	}
	if (waitqueue_active(&ep->poll_wait))
		pwake = true;

out_unlock:
	spin_unlock_irqrestore(&ep->lock, flags);
	if (pwake)
		ep_poll_safewake(ep, pollflags & EP_RING_WAKE);
	if (!(epi->event.events & EP_EXCLUSIVE))
		ewake = 1;
	if (pollflags & POLLFREE) {
		// The queue goes away after this wake-up; removal must not touch
		// it again.
		list_del_init(&wait->entry);
		smp_store_release(&ep_pwq_from_wait(wait)->whead, nullptr);
	}
	return ewake;
}

static void ep_ptable_queue_proc(struct file *file, wait_queue_head_t *whead, poll_table *pt)
{
	struct ep_pqueue *epq = container_of(pt, struct ep_pqueue, pt);
	struct epitem *epi = epq->epi;
	struct eppoll_entry *pwq;

	(void)file;
	if (unlikely(!epi))
		return;
	pwq = (struct eppoll_entry *)kmem_cache_alloc(pwq_cache, GFP_KERNEL | __GFP_ZERO);
	if (unlikely(!pwq)) {
		epq->epi = nullptr;
		return;
	}
	init_waitqueue_func_entry(&pwq->wait, ep_poll_callback);
	pwq->whead = whead;
	pwq->base = epi;
	if (epi->event.events & EP_EXCLUSIVE)
		add_wait_queue_exclusive(whead, &pwq->wait);
	else
		add_wait_queue(whead, &pwq->wait);
	pwq->next = epi->pwqlist;
	epi->pwqlist = pwq;
}

// ---- loop and wake-up path checks ----

#define PATH_ARR_SIZE 5
// Depth 0 (a file watched by an instance nobody watches) is not counted.
static const int path_limits[PATH_ARR_SIZE] = {1000, 500, 100, 50, 10};
static int path_count[PATH_ARR_SIZE];

static int path_count_inc(int nests)
{
	if (nests == 0)
		return 0;
	if (++path_count[nests] > path_limits[nests])
		return -1;
	return 0;
}

static int reverse_path_check_proc(struct hlist_head *refs, int depth)
{
	struct epitem *epi;
	int error = 0;

	if (depth > EP_MAX_NESTS)
		return -1;
	hlist_for_each_entry_rcu_ep(epi, refs, fllink) {
		struct hlist_head *up = &epi->ep->refs;

		if (hlist_empty(up))
			error = path_count_inc(depth);
		else
			error = reverse_path_check_proc(up, depth + 1);
		if (error != 0)
			break;
	}
	return error;
}

static int reverse_path_check(void)
{
	for (struct epitems_head *p = tfile_check_list; p != (struct epitems_head *)EP_UNACTIVE_PTR; p = p->next) {
		int error;

		memset(path_count, 0, sizeof(path_count));
		rcu_read_lock();
		error = reverse_path_check_proc(&p->epitems, 0);
		rcu_read_unlock();
		if (error)
			return error;
	}
	return 0;
}

// The deepest chain of instances below ep, 5 for a loop back to
// inserting_into; files that are not instances go on tfile_check_list.
static int ep_loop_check_proc(struct eventpoll *ep, int depth)
{
	int result = 0;

	if (ep->gen == loop_check_gen)
		return ep->loop_check_depth;
	mutex_lock_nested(&ep->mtx, depth + 1);
	ep->gen = loop_check_gen;
	for (struct rb_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);

		if (unlikely(is_file_epoll(epi->ffd.file))) {
			struct eventpoll *ep_tovisit = (struct eventpoll *)epi->ffd.file->private_data;

			if (ep_tovisit == inserting_into || depth > EP_MAX_NESTS)
				result = EP_MAX_NESTS + 1;
			else
				result = max(result, ep_loop_check_proc(ep_tovisit, depth + 1) + 1);
			if (result > EP_MAX_NESTS)
				break;
		} else {
			list_file(epi->ffd.file);
		}
	}
	ep->loop_check_depth = (u8)result;
	mutex_unlock(&ep->mtx);
	return result;
}

// The deepest chain of instances watching ep.
static int ep_get_upwards_depth_proc(struct eventpoll *ep, int depth)
{
	struct epitem *epi;
	int result = 0;

	if (ep->gen == loop_check_gen)
		return ep->loop_check_depth;
	hlist_for_each_entry_rcu_ep(epi, &ep->refs, fllink)
		result = max(result, ep_get_upwards_depth_proc(epi->ep, depth + 1) + 1);
	ep->gen = loop_check_gen;
	ep->loop_check_depth = (u8)result;
	return result;
}

static int ep_loop_check(struct eventpoll *ep, struct eventpoll *to)
{
	int depth, upwards_depth;

	inserting_into = ep;
	depth = ep_loop_check_proc(to, 0);
	if (depth > EP_MAX_NESTS)
		return -1;
	rcu_read_lock();
	upwards_depth = ep_get_upwards_depth_proc(ep, 0);
	rcu_read_unlock();
	return (depth + 1 + upwards_depth > EP_MAX_NESTS) ? -1 : 0;
}

// ---- insertion and modification ----

static void ep_rbtree_insert(struct eventpoll *ep, struct epitem *epi)
{
	struct rb_node **p = &ep->rbr.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	while (*p) {
		struct epitem *epic = rb_entry(*p, struct epitem, rbn);

		parent = *p;
		if (ep_cmp_ffd(&epi->ffd, &epic->ffd) > 0) {
			p = &parent->rb_right;
			leftmost = false;
		} else {
			p = &parent->rb_left;
		}
	}
	rb_link_node(&epi->rbn, parent, p);
	rb_insert_color_cached(&epi->rbn, &ep->rbr, leftmost);
}

static struct epitem *ep_find(struct eventpoll *ep, struct file *file, int fd)
{
	struct epoll_filefd ffd = {file, fd};
	struct rb_node *rbp = ep->rbr.rb_root.rb_node;

	while (rbp) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		int kcmp = ep_cmp_ffd(&ffd, &epi->ffd);

		if (kcmp > 0)
			rbp = rbp->rb_right;
		else if (kcmp < 0)
			rbp = rbp->rb_left;
		else
			return epi;
	}
	return nullptr;
}

// Links epi on the watched file's f_ep list, making the list head first
// if the file has none. The head is allocated outside f_lock.
static int attach_epitem(struct file *file, struct epitem *epi)
{
	struct epitems_head *to_free = nullptr;
	struct hlist_head *head = nullptr;

	if (is_file_epoll(file))
		head = &((struct eventpoll *)file->private_data)->refs;
	else if (!READ_ONCE(file->f_ep))
		goto allocate;
	for (;;) {
		spin_lock(&file->f_lock);
		if (!file->f_ep) {
			if (unlikely(!head)) {
				spin_unlock(&file->f_lock);
				goto allocate;
			}
			WRITE_ONCE(file->f_ep, head);
			to_free = nullptr;
		}
		hlist_add_head_rcu_ep(&epi->fllink, file->f_ep);
		spin_unlock(&file->f_lock);
		free_ephead(to_free);
		return 0;
allocate:
		to_free = (struct epitems_head *)kmem_cache_alloc(ephead_cache, GFP_KERNEL | __GFP_ZERO);
		if (!to_free)
			return -ENOMEM;
		head = &to_free->epitems;
	}
}

static int ep_insert(struct eventpoll *ep, const struct epoll_event *event, struct file *tfile, int fd,
		     bool full_check)
{
	struct eventpoll *tep = nullptr;
	struct ep_pqueue epq;
	struct epitem *epi;
	__poll_t revents;
	bool pwake = false;
	int error;

	if (unlikely(percpu_counter_compare(&ep->user->epoll_watches, (s64)READ_ONCE(max_user_watches)) >= 0))
		return -ENOSPC;
	percpu_counter_inc(&ep->user->epoll_watches);

	epi = (struct epitem *)kmem_cache_alloc(epi_cache, GFP_KERNEL | __GFP_ZERO);
	if (!epi) {
		percpu_counter_dec(&ep->user->epoll_watches);
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&epi->rdllink);
	epi->ep = ep;
	epi->ffd.file = tfile;
	epi->ffd.fd = fd;
	epi->event = *event;
	epi->next = EP_UNACTIVE_PTR;

	if (is_file_epoll(tfile)) {
		tep = (struct eventpoll *)tfile->private_data;
		mutex_lock_nested(&tep->mtx, 1);
	}
	if (unlikely(attach_epitem(tfile, epi) < 0)) {
		if (tep)
			mutex_unlock(&tep->mtx);
		kmem_cache_free(epi_cache, epi);
		percpu_counter_dec(&ep->user->epoll_watches);
		return -ENOMEM;
	}
	if (full_check && !tep)
		list_file(tfile);
	ep_rbtree_insert(ep, epi);
	if (tep)
		mutex_unlock(&tep->mtx);
	// The item's reference; the file's keeps the count above zero here.
	refcount_inc(&ep->refcount);

	if (unlikely(full_check && reverse_path_check())) {
		ep_remove_safe(ep, epi);
		return -EINVAL;
	}
	if (epi->event.events & EP_WAKE_UP) {
		error = ep_create_wakeup_source(epi);
		if (error) {
			ep_remove_safe(ep, epi);
			return error;
		}
	}

	epq.epi = epi;
	init_poll_funcptr(&epq.pt, ep_ptable_queue_proc);
	// The first poll hangs the wait entries; a wake-up from now on finds
	// the item in the tree.
	revents = ep_item_poll(epi, &epq.pt, 1);
	if (unlikely(!epq.epi)) {
		ep_remove_safe(ep, epi);
		return -ENOMEM;
	}

	spin_lock_irq(&ep->lock);
	if (revents && !ep_is_linked(epi)) {
		list_add_tail(&epi->rdllink, &ep->rdllist);
		ep_pm_stay_awake(epi);
		if (waitqueue_active(&ep->wq))
			wake_up(&ep->wq);
		if (waitqueue_active(&ep->poll_wait))
			pwake = true;
	}
	spin_unlock_irq(&ep->lock);
	if (pwake)
		ep_poll_safewake(ep, 0);
	return 0;
}

static int ep_modify(struct eventpoll *ep, struct epitem *epi, const struct epoll_event *event)
{
	poll_table pt;
	bool pwake = false;

	init_poll_funcptr(&pt, nullptr);
	WRITE_ONCE(epi->event.events, event->events);
	epi->event.data = event->data;
	if (epi->event.events & EP_WAKE_UP) {
		if (!ep_has_wakeup_source(epi)) {
			int error = ep_create_wakeup_source(epi);

			if (error)
				return error;
		}
	} else if (ep_has_wakeup_source(epi)) {
		ep_destroy_wakeup_source(epi);
	}

	// Pairs with the callback's lock: either it sees the new mask or the
	// poll below sees its event.
	smp_mb();
	if (ep_item_poll(epi, &pt, 1)) {
		spin_lock_irq(&ep->lock);
		if (!ep_is_linked(epi)) {
			list_add_tail(&epi->rdllink, &ep->rdllist);
			ep_pm_stay_awake(epi);
			if (waitqueue_active(&ep->wq))
				wake_up(&ep->wq);
			if (waitqueue_active(&ep->poll_wait))
				pwake = true;
		}
		spin_unlock_irq(&ep->lock);
	}
	if (pwake)
		ep_poll_safewake(ep, 0);
	return 0;
}

// ---- harvesting and waiting ----

static int ep_send_events(struct eventpoll *ep, struct epoll_event __user *events, int maxevents)
{
	struct epitem *epi, *tmp;
	LIST_HEAD(txlist);
	poll_table pt;
	int res = 0;

	if (fatal_signal_pending(current))
		return -EINTR;

	init_poll_funcptr(&pt, nullptr);
	mutex_lock(&ep->mtx);
	ep_start_scan(ep, &txlist);

	list_for_each_entry_safe(epi, tmp, &txlist, rdllink) {
		struct wakeup_source *ws;
		__poll_t revents;

		if (res >= maxevents)
			break;
		// Keep the system awake across the copy: the instance's wake
		// lock takes over from the item's.
		ws = ep_wakeup_source(epi);
		if (ws) {
			if (ws->active)
				__pm_stay_awake(ep->ws);
			__pm_relax(ws);
		}
		list_del_init(&epi->rdllink);

		revents = ep_item_poll(epi, &pt, 1);
		if (!revents)
			continue;

		struct epoll_event rec = {revents, epi->event.data};

		if (copy_to_user(events, &rec, sizeof(rec))) {
			list_add(&epi->rdllink, &txlist);
			ep_pm_stay_awake(epi);
			if (!res)
				res = -EFAULT;
			break;
		}
		res++;
		events++;
		if (epi->event.events & EP_ONE_SHOT) {
			epi->event.events &= EP_PRIVATE_BITS;
		} else if (!(epi->event.events & EP_EDGE_TRIGGERED)) {
			// Level-triggered: stays ready until a poll says otherwise.
			// ep->lock is not needed: only scans touch rdllist with
			// ovflist active, and this one holds mtx.
			list_add_tail(&epi->rdllink, &ep->rdllist);
			ep_pm_stay_awake(epi);
		}
	}
	ep_done_scan(ep, &txlist);
	mutex_unlock(&ep->mtx);
	return res;
}

static int ep_autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);

	// The waiter tests this without the lock after waking.
	list_del_init_careful_ep(&wq_entry->entry);
	return ret;
}

// timeout: an absolute end time, {0, 0} for no waiting, null for none.
static int ep_poll(struct eventpoll *ep, struct epoll_event __user *events, int maxevents,
		   struct timespec64 *timeout)
{
	int res, eavail, timed_out = 0;
	u64 slack = 0;
	wait_queue_entry_t wait;
	ktime_t expires, *to = nullptr;

	if (timeout && (timeout->tv_sec | timeout->tv_nsec)) {
		slack = select_estimate_accuracy(timeout);
		to = &expires;
		*to = timespec64_to_ktime(*timeout);
	} else if (timeout) {
		timed_out = 1;
	}

	eavail = ep_events_available(ep);
	for (;;) {
		if (eavail) {
			res = ep_send_events(ep, events, maxevents);
			if (res)
				return res;
		}
		if (timed_out)
			return 0;
		// Busy polling of a socket's receive queue comes with the socket
		// layer; without it there is nothing to busy-poll.
		if (signal_pending(current))
			return -EINTR;

		init_wait_entry(&wait, 0);
		wait.func = ep_autoremove_wake_function;

		spin_lock_irq(&ep->lock);
		// Set before the test so that a wake-up after it is not lost.
		__set_current_state(TASK_INTERRUPTIBLE);
		eavail = ep_events_available(ep);
		if (!eavail)
			__add_wait_queue_exclusive(&ep->wq, &wait);
		spin_unlock_irq(&ep->lock);

		if (!eavail)
			timed_out = !schedule_hrtimeout_range(to, slack, HRTIMER_MODE_ABS);
		__set_current_state(TASK_RUNNING);

		eavail = 1;
		if (!list_empty_careful_ep(&wait.entry)) {
			spin_lock_irq(&ep->lock);
			// Timed out: events only if a wake-up unlinked the entry
			// meanwhile.
			if (timed_out)
				eavail = list_empty(&wait.entry);
			__remove_wait_queue(&ep->wq, &wait);
			spin_unlock_irq(&ep->lock);
		}
	}
}

// ---- entry points ----

extern "C" int do_epoll_create(int flags)
{
	struct eventpoll *ep = nullptr;
	struct file *file;
	int error, fd;

	if (flags & ~EP_CLOEXEC)
		return -EINVAL;
	error = ep_alloc(&ep);
	if (error < 0)
		return error;
	fd = get_unused_fd_flags((unsigned)(O_RDWR | (flags & O_CLOEXEC)));
	if (fd < 0) {
		error = fd;
		goto out_free_ep;
	}
	file = anon_inode_getfile("[eventpoll]", &eventpoll_fops, ep, O_RDWR | (flags & O_CLOEXEC));
	if (IS_ERR(file)) {
		error = (int)PTR_ERR(file);
		goto out_free_fd;
	}
	ep->file = file;
	fd_install((unsigned)fd, file);
	return fd;

out_free_fd:
	put_unused_fd((unsigned)fd);
out_free_ep:
	ep_clear_and_put(ep);
	return error;
}

static inline bool ep_op_has_event(int op)
{
	return op != EP_CTL_DEL;
}

static inline int epoll_mutex_lock(struct mutex *mutex, int depth, bool nonblock)
{
	(void)depth;
	if (!nonblock) {
		mutex_lock_nested(mutex, depth);
		return 0;
	}
	if (mutex_trylock(mutex))
		return 0;
	return -EAGAIN;
}

extern "C" int do_epoll_ctl(int epfd, int op, int fd, struct epoll_event *epds, bool nonblock)
{
	struct eventpoll *ep;
	struct epitem *epi;
	struct fd f, tf;
	bool full_check = false;
	int error = -EBADF;

	f = fdget((unsigned)epfd);
	if (!f.file)
		goto error_return;
	tf = fdget((unsigned)fd);
	if (!tf.file)
		goto error_fput;

	error = -EPERM;
	if (!tf.file->f_op->poll)
		goto error_tgt_fput;

	if (ep_op_has_event(op) && (epds->events & EP_WAKE_UP) && !capable(CAP_BLOCK_SUSPEND))
		epds->events &= ~EP_WAKE_UP;

	error = -EINVAL;
	if (f.file == tf.file || !is_file_epoll(f.file))
		goto error_tgt_fput;

	if (ep_op_has_event(op) && (epds->events & EP_EXCLUSIVE)) {
		if (op == EP_CTL_MOD)
			goto error_tgt_fput;
		if (op == EP_CTL_ADD && (is_file_epoll(tf.file) || (epds->events & ~EP_EXCLUSIVE_OK_BITS)))
			goto error_tgt_fput;
	}

	ep = (struct eventpoll *)f.file->private_data;
	error = epoll_mutex_lock(&ep->mtx, 0, nonblock);
	if (error)
		goto error_tgt_fput;
	if (op == EP_CTL_ADD) {
		if (READ_ONCE(f.file->f_ep) || ep->gen == loop_check_gen || is_file_epoll(tf.file)) {
			mutex_unlock(&ep->mtx);
			error = epoll_mutex_lock(&epmutex, 0, nonblock);
			if (error)
				goto error_tgt_fput;
			loop_check_gen++;
			full_check = true;
			if (is_file_epoll(tf.file)) {
				error = -ELOOP;
				if (ep_loop_check(ep, (struct eventpoll *)tf.file->private_data))
					goto error_tgt_fput;
			}
			error = epoll_mutex_lock(&ep->mtx, 0, nonblock);
			if (error)
				goto error_tgt_fput;
		}
	}

	epi = ep_find(ep, tf.file, fd);
	error = -EINVAL;
	switch (op) {
	case EP_CTL_ADD:
		if (!epi) {
			epds->events |= EPOLLERR | EPOLLHUP;
			error = ep_insert(ep, epds, tf.file, fd, full_check);
		} else {
			error = -EEXIST;
		}
		break;
	case EP_CTL_DEL:
		if (epi)
			ep_remove_safe(ep, epi);
		error = epi ? 0 : -ENOENT;
		break;
	case EP_CTL_MOD:
		if (epi) {
			if (!(epi->event.events & EP_EXCLUSIVE)) {
				epds->events |= EPOLLERR | EPOLLHUP;
				error = ep_modify(ep, epi, epds);
			}
		} else {
			error = -ENOENT;
		}
		break;
	}
	mutex_unlock(&ep->mtx);

error_tgt_fput:
	if (full_check) {
		clear_tfile_check_list();
		loop_check_gen++;
		mutex_unlock(&epmutex);
	}
	fdput(tf);
error_fput:
	fdput(f);
error_return:
	return error;
}

extern "C" int do_epoll_wait(int epfd, struct epoll_event __user *events, int maxevents, struct timespec64 *to)
{
	struct eventpoll *ep;
	struct fd f;
	int error;

	if (maxevents <= 0 || maxevents > EP_MAX_EVENTS)
		return -EINVAL;
	if (!access_ok(events, (unsigned long)maxevents * sizeof(struct epoll_event)))
		return -EFAULT;
	f = fdget((unsigned)epfd);
	if (!f.file)
		return -EBADF;
	error = -EINVAL;
	if (is_file_epoll(f.file)) {
		ep = (struct eventpoll *)f.file->private_data;
		error = ep_poll(ep, events, maxevents, to);
	}
	fdput(f);
	return error;
}

extern "C" struct file *get_epoll_tfile_raw_ptr(struct file *file, int tfd, unsigned long toff)
{
	struct file *file_raw = (struct file *)ERR_PTR(-ENOENT);
	struct eventpoll *ep;

	if (!is_file_epoll(file))
		return (struct file *)ERR_PTR(-EINVAL);
	ep = (struct eventpoll *)file->private_data;
	mutex_lock(&ep->mtx);
	for (struct rb_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);

		if (epi->ffd.fd == tfd) {
			if (toff == 0) {
				file_raw = epi->ffd.file;
				break;
			}
			toff--;
		}
	}
	mutex_unlock(&ep->mtx);
	return file_raw;
}

// ---- system calls ----

static struct timespec64 *ep_timeout_to_timespec(struct timespec64 *to, long ms)
{
	struct timespec64 now;

	if (ms < 0)
		return nullptr;
	if (!ms) {
		to->tv_sec = 0;
		to->tv_nsec = 0;
		return to;
	}
	to->tv_sec = ms / MSEC_PER_SEC;
	to->tv_nsec = NSEC_PER_MSEC * (ms % MSEC_PER_SEC);
	ktime_get_ts64(&now);
	*to = timespec64_add_safe(now, *to);
	return to;
}

// The caller's mask stays installed when the call is interrupted: signal
// delivery restores it after the handler.
static int epoll_pwait_finish(int error)
{
	if (error == -EINTR)
		WARN_ON(!signal_pending(current));
	else if (current->restore_sigmask)
		restore_saved_sigmask();
	return error;
}

static int do_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents, struct timespec64 *to,
			  const sigset_t __user *sigmask, size_t sigsetsize)
{
	int error = set_user_sigmask(sigmask, sigsetsize);

	if (error)
		return error;
	return epoll_pwait_finish(do_epoll_wait(epfd, events, maxevents, to));
}

static long sys_epoll_ctl_common(int epfd, int op, int fd, struct epoll_event __user *event)
{
	struct epoll_event epds;

	if (ep_op_has_event(op) && copy_from_user(&epds, event, sizeof(epds)))
		return -EFAULT;
	return do_epoll_ctl(epfd, op, fd, &epds, false);
}

static long sys_epoll_wait_common(int epfd, struct epoll_event __user *events, int maxevents, int timeout)
{
	struct timespec64 to;

	return do_epoll_wait(epfd, events, maxevents, ep_timeout_to_timespec(&to, timeout));
}

static long sys_epoll_pwait_common(int epfd, struct epoll_event __user *events, int maxevents, int timeout,
				   const sigset_t __user *sigmask, size_t sigsetsize)
{
	struct timespec64 to;

	return do_epoll_pwait(epfd, events, maxevents, ep_timeout_to_timespec(&to, timeout), sigmask, sigsetsize);
}

static long sys_epoll_pwait2_common(int epfd, struct epoll_event __user *events, int maxevents,
				    const struct __kernel_timespec __user *timeout, const sigset_t __user *sigmask,
				    size_t sigsetsize)
{
	struct timespec64 ts, *to = nullptr;

	if (timeout) {
		if (get_timespec64(&ts, timeout))
			return -EFAULT;
		to = &ts;
		if (poll_select_set_timeout(to, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
	}
	return do_epoll_pwait(epfd, events, maxevents, to, sigmask, sigsetsize);
}

extern "C" long __x64_sys_epoll_create(const struct pt_regs *regs)
{
	if ((int)regs->di <= 0)
		return -EINVAL;
	return do_epoll_create(0);
}

extern "C" long __x64_sys_epoll_create1(const struct pt_regs *regs)
{
	return do_epoll_create((int)regs->di);
}

extern "C" long __x64_sys_epoll_ctl(const struct pt_regs *regs)
{
	return sys_epoll_ctl_common((int)regs->di, (int)regs->si, (int)regs->dx,
				    (struct epoll_event __user *)regs->r10);
}

extern "C" long __x64_sys_epoll_wait(const struct pt_regs *regs)
{
	return sys_epoll_wait_common((int)regs->di, (struct epoll_event __user *)regs->si, (int)regs->dx,
				     (int)regs->r10);
}

extern "C" long __x64_sys_epoll_pwait(const struct pt_regs *regs)
{
	return sys_epoll_pwait_common((int)regs->di, (struct epoll_event __user *)regs->si, (int)regs->dx,
				      (int)regs->r10, (const sigset_t __user *)regs->r8, (size_t)regs->r9);
}

extern "C" long __x64_sys_epoll_pwait2(const struct pt_regs *regs)
{
	return sys_epoll_pwait2_common((int)regs->di, (struct epoll_event __user *)regs->si, (int)regs->dx,
				       (const struct __kernel_timespec __user *)regs->r10,
				       (const sigset_t __user *)regs->r8, (size_t)regs->r9);
}

// 32-bit callers: the event record is packed, so the layout is the same.
#define UPTR32(r) ((void __user *)((r) & 0xffffffffUL))

extern "C" long __ia32_sys_epoll_create(const struct pt_regs *regs)
{
	if ((int)regs->bx <= 0)
		return -EINVAL;
	return do_epoll_create(0);
}

extern "C" long __ia32_sys_epoll_create1(const struct pt_regs *regs)
{
	return do_epoll_create((int)regs->bx);
}

extern "C" long __ia32_sys_epoll_ctl(const struct pt_regs *regs)
{
	return sys_epoll_ctl_common((int)regs->bx, (int)regs->cx, (int)regs->dx,
				    (struct epoll_event __user *)UPTR32(regs->si));
}

extern "C" long __ia32_sys_epoll_wait(const struct pt_regs *regs)
{
	return sys_epoll_wait_common((int)regs->bx, (struct epoll_event __user *)UPTR32(regs->cx), (int)regs->dx,
				     (int)regs->si);
}

// The 32-bit signal set is two 32-bit words: the same bytes as the native
// set on this little-endian machine.
extern "C" long __ia32_sys_epoll_pwait(const struct pt_regs *regs)
{
	return sys_epoll_pwait_common((int)regs->bx, (struct epoll_event __user *)UPTR32(regs->cx), (int)regs->dx,
				      (int)regs->si, (const sigset_t __user *)UPTR32(regs->di),
				      (size_t)(regs->bp & 0xffffffffUL));
}

extern "C" long __ia32_compat_sys_epoll_pwait2(const struct pt_regs *regs)
{
	return sys_epoll_pwait2_common((int)regs->bx, (struct epoll_event __user *)UPTR32(regs->cx), (int)regs->dx,
				       (const struct __kernel_timespec __user *)UPTR32(regs->si),
				       (const sigset_t __user *)UPTR32(regs->di), (size_t)(regs->bp & 0xffffffffUL));
}

// ---- start-up ----

static struct ctl_table epoll_table[] = {
	{
		.procname = "max_user_watches",
		.data = &max_user_watches,
		.maxlen = sizeof(max_user_watches),
		.mode = 0644,
		.proc_handler = proc_doulongvec_minmax,
		.extra1 = (void *)&long_zero,
		.extra2 = (void *)&long_max,
	},
	{},
};

static int __init eventpoll_init(void)
{
	// 4% of low memory (all of it on this machine: there is no high
	// memory) in units of one item plus one wait entry.
	max_user_watches = (totalram_pages() / 25) * PAGE_SIZE / (120 + 64);

	epi_cache = kmem_cache_create("eventpoll_epi", sizeof(struct epitem), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(struct eppoll_entry), 0, SLAB_PANIC | SLAB_ACCOUNT,
				      nullptr);
	ephead_cache = kmem_cache_create("ep_head", sizeof(struct epitems_head), 0, SLAB_PANIC | SLAB_ACCOUNT,
					 nullptr);
	register_sysctl("fs/epoll", epoll_table);
	return 0;
}
fs_initcall(eventpoll_init);
