// The page cache index, folio locks and wait bits, and writeback error
// tracking.
//
// Lookups take no lock: RCU keeps tree nodes alive, and a reference taken
// with increment-unless-zero followed by a reload of the slot guards against
// folios freed or moved meanwhile. Insertion takes the page-cache lock
// (i_pages.xa_lock, interrupts off); removal also takes the inode's i_lock
// once inodes exist. A folio enters and leaves the index locked.
#include <orvek/backing-dev.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/highmem.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/mmzone.h>
#include <orvek/pgtable.h>
#include <orvek/pagemap.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/vmstat.h>
#include <orvek/uio.h>
#include <orvek/wait.h>
#include <orvek/writeback.h>

#include <arch/processor.h>

#include "internal.h"

// ---------------------------------------------------------------------------
// Folio wait table.

#define FOLIO_WAIT_TABLE_BITS 8
#define FOLIO_WAIT_TABLE_SIZE (1U << FOLIO_WAIT_TABLE_BITS)

// Shared by every folio whose address hashes to the slot; each waiter
// records its folio and bit, so a wake-up picks out its own.
static struct wait_queue_head folio_wait_table[FOLIO_WAIT_TABLE_SIZE];

// Times an exclusive waiter lets others take the lock before it asks for a
// direct hand-over ("page_lock_unfairness" in the vm sysctl table).
constinit int sysctl_page_lock_unfairness = 5;

// Entry flags of this protocol beyond the wait-queue ones.
#define WQ_FLAG_HANDOVER 0x08 // the waker takes the lock for us
#define WQ_FLAG_DONE 0x10     // the bit is ours (exclusive) or was clear

enum behavior {
	EXCLUSIVE = 0, // takes the bit; PG_locked only
	SHARED = 1,    // waits for the bit to clear
	DROP = 2,      // as SHARED, dropping the caller's reference once queued
};

struct wait_page_key {
	struct folio *folio;
	int bit_nr;
	int page_match;
};

struct wait_page_queue {
	struct folio *folio;
	int bit_nr;
	struct wait_queue_entry wait;
};

static struct wait_queue_head *folio_waitqueue(struct folio *folio)
{
	u64 h = (u64)(unsigned long)folio * 0x61c8864680b583ebULL;

	return &folio_wait_table[h >> (64 - FOLIO_WAIT_TABLE_BITS)];
}

extern "C" void pagecache_init(void)
{
	for (unsigned int i = 0; i < FOLIO_WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(&folio_wait_table[i]);
}

// Called by the wake walk with the queue lock held.
static int wake_page_function(struct wait_queue_entry *wait, unsigned mode, int sync, void *arg)
{
	struct wait_page_key *key = (struct wait_page_key *)arg;
	struct wait_page_queue *wpq = container_of(wait, struct wait_page_queue, wait);
	unsigned int flags = wait->flags;

	(void)sync;
	if (wpq->folio != key->folio)
		return 0;
	key->page_match = 1;
	if (wpq->bit_nr != key->bit_nr)
		return 0;

	if (flags & WQ_FLAG_EXCLUSIVE) {
		if (test_bit((unsigned long)key->bit_nr, &key->folio->page.flags))
			return -1;
		if (flags & WQ_FLAG_HANDOVER) {
			if (test_and_set_bit((unsigned long)key->bit_nr, &key->folio->page.flags))
				return -1;
			flags |= WQ_FLAG_DONE;
		}
	}

	// The waiter reads its flags with acquire ordering and may return and
	// free the entry as soon as it sees WOKEN: touch nothing after this
	// store but the task pointer read before it.
	struct task_struct *task = (struct task_struct *)wait->priv;
	list_del_init(&wait->entry);
	smp_store_release(&wait->flags, flags | WQ_FLAG_WOKEN);
	wake_up_state(task, mode);

	return (flags & WQ_FLAG_EXCLUSIVE) ? 1 : 0;
}

extern "C" void folio_wake_bit(struct folio *folio, int bit_nr)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	struct wait_page_key key = {folio, bit_nr, 0};
	struct wait_queue_entry bookmark = {0, nullptr, nullptr, LIST_HEAD_INIT(bookmark.entry)};
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	// Long queues are walked in chunks so interrupts are not held off.
	while (bookmark.flags & WQ_FLAG_BOOKMARK) {
		spin_unlock_irqrestore(&q->lock, flags);
		cpu_relax();
		spin_lock_irqsave(&q->lock, flags);
		__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	}

	// Waiters of other folios on this queue may leave a stale PG_waiters;
	// the next wake-up of that folio clears it.
	if (list_empty(&q->head) || !key.page_match)
		folio_clear_waiters(folio);
	spin_unlock_irqrestore(&q->lock, flags);
}

static bool folio_trylock_flag(struct folio *folio, int bit_nr, struct wait_queue_entry *wait)
{
	if (wait->flags & WQ_FLAG_EXCLUSIVE) {
		if (test_and_set_bit((unsigned long)bit_nr, &folio->page.flags))
			return false;
	} else if (test_bit((unsigned long)bit_nr, &folio->page.flags)) {
		return false;
	}
	wait->flags |= WQ_FLAG_WOKEN | WQ_FLAG_DONE;
	return true;
}

extern "C" int folio_wait_bit_common(struct folio *folio, int bit_nr, unsigned int state, int behavior)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	int unfairness = READ_ONCE(sysctl_page_lock_unfairness);
	struct wait_page_queue wait_page;
	struct wait_queue_entry *wait = &wait_page.wait;
	unsigned int flags;

	init_wait(wait);
	wait->func = wake_page_function;
	wait->priv = current;
	wait_page.folio = folio;
	wait_page.bit_nr = bit_nr;

repeat:
	wait->flags = 0;
	if (behavior == EXCLUSIVE) {
		wait->flags = WQ_FLAG_EXCLUSIVE;
		if (--unfairness < 0)
			wait->flags |= WQ_FLAG_HANDOVER;
	}

	// PG_waiters is set under the queue lock before the bit is tested: an
	// unlock after the test sees it and wakes us.
	spin_lock_irq(&q->lock);
	folio_set_waiters(folio);
	if (!folio_trylock_flag(folio, bit_nr, wait))
		list_add_tail(&wait->entry, &q->head);
	spin_unlock_irq(&q->lock);

	if (behavior == DROP)
		folio_put(folio);

	for (;;) {
		set_current_state((long)state);
		flags = smp_load_acquire(&wait->flags);
		if (!(flags & WQ_FLAG_WOKEN)) {
			if (signal_pending_state((long)state, current))
				break;
			io_schedule();
			continue;
		}
		if (behavior != EXCLUSIVE)
			break;
		if (flags & WQ_FLAG_DONE)
			break;
		// Woken, but somebody took the bit before we could.
		if (test_and_set_bit((unsigned long)bit_nr, &folio->page.flags)) {
			__set_current_state(TASK_RUNNING);
			goto repeat;
		}
		wait->flags |= WQ_FLAG_DONE;
		break;
	}

	finish_wait(q, wait);

	flags = READ_ONCE(wait->flags);
	if (behavior == EXCLUSIVE)
		return (flags & WQ_FLAG_DONE) ? 0 : -EINTR;
	return (flags & WQ_FLAG_WOKEN) ? 0 : -EINTR;
}

extern "C" void folio_lock(struct folio *folio)
{
	might_sleep();
	if (!folio_trylock(folio))
		__folio_lock(folio);
}

extern "C" void __folio_lock(struct folio *folio)
{
	folio_wait_bit_common(folio, PG_locked, TASK_UNINTERRUPTIBLE, EXCLUSIVE);
}

extern "C" int __folio_lock_killable(struct folio *folio)
{
	return folio_wait_bit_common(folio, PG_locked, TASK_KILLABLE, EXCLUSIVE);
}

extern "C" void folio_wait_bit(struct folio *folio, int bit_nr)
{
	folio_wait_bit_common(folio, bit_nr, TASK_UNINTERRUPTIBLE, SHARED);
}

extern "C" int folio_wait_bit_killable(struct folio *folio, int bit_nr)
{
	return folio_wait_bit_common(folio, bit_nr, TASK_KILLABLE, SHARED);
}

extern "C" void folio_unlock(struct folio *folio)
{
	unsigned long old;

	BUG_ON(!folio_test_locked(folio));
	// Clears PG_locked and reads PG_waiters (same byte) in one atomic step.
	old = __atomic_fetch_and(&folio->page.flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
	if (old & (1UL << PG_waiters))
		folio_wake_bit(folio, PG_locked);
}

extern "C" void folio_wait_private_2(struct folio *folio)
{
	while (folio_test_private_2(folio))
		folio_wait_bit(folio, PG_private_2);
}

extern "C" int folio_wait_private_2_killable(struct folio *folio)
{
	int ret = 0;

	while (folio_test_private_2(folio)) {
		ret = folio_wait_bit_killable(folio, PG_private_2);
		if (ret < 0)
			break;
	}
	return ret;
}

extern "C" void folio_end_private_2(struct folio *folio)
{
	BUG_ON(!folio_test_private_2(folio));
	clear_bit_unlock(PG_private_2, &folio->page.flags);
	folio_wake_bit(folio, PG_private_2);
	folio_put(folio);
}

extern "C" void folio_end_writeback(struct folio *folio)
{
	if (folio_test_reclaim(folio))
		folio_clear_reclaim(folio);

	// The waiters may free the folio once writeback ends.
	folio_get(folio);
	if (!__folio_end_writeback(folio))
		BUG();
	smp_mb();
	if (folio_test_waiters(folio))
		folio_wake_bit(folio, PG_writeback);
	folio_put(folio);
}

extern "C" void folio_wait_writeback(struct folio *folio)
{
	while (folio_test_writeback(folio))
		folio_wait_bit(folio, PG_writeback);
}

// Completion of a read or write of one folio.
extern "C" void page_endio(struct page *page, bool is_write, int err)
{
	struct folio *folio = page_folio(page);

	if (!is_write) {
		if (!err) {
			folio_mark_uptodate(folio);
		} else {
			folio_clear_uptodate(folio);
			folio_set_error(folio);
		}
		folio_unlock(folio);
		return;
	}
	if (err) {
		struct address_space *mapping = folio_mapping(folio);

		folio_set_error(folio);
		if (mapping)
			mapping_set_error(mapping, err);
	}
	folio_end_writeback(folio);
}

// The fault path's lock: false means the fault must be retried, with the
// mmap lock released unless FAULT_FLAG_RETRY_NOWAIT kept it.
extern "C" bool __folio_lock_or_retry(struct folio *folio, struct mm_struct *mm, unsigned int flags)
	__no_thread_safety_analysis
{
	if ((flags & (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_TRIED)) == FAULT_FLAG_ALLOW_RETRY) {
		if (flags & FAULT_FLAG_RETRY_NOWAIT)
			return false;
		mmap_read_unlock(mm);
		if (flags & FAULT_FLAG_KILLABLE)
			folio_wait_bit_killable(folio, PG_locked);
		else
			folio_wait_bit(folio, PG_locked);
		return false;
	}
	if (flags & FAULT_FLAG_KILLABLE) {
		if (__folio_lock_killable(folio)) {
			mmap_read_unlock(mm);
			return false;
		}
	} else {
		__folio_lock(folio);
	}
	return true;
}

// Least form of the LRU's access tracking: referenced, then active. There
// is no LRU to move the folio on yet.
extern "C" void folio_mark_accessed(struct folio *folio)
{
	if (!folio_test_referenced(folio)) {
		folio_set_referenced(folio);
	} else if (!folio_test_active(folio)) {
		folio_set_active(folio);
		folio_clear_referenced(folio);
	}
	if (folio_test_idle(folio))
		folio_clear_idle(folio);
}

// ---------------------------------------------------------------------------
// The index.

extern "C" void address_space_init_once(struct address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	xa_init_flags(&mapping->i_pages, XA_FLAGS_LOCK_IRQ | XA_FLAGS_ACCOUNT);
	init_rwsem(&mapping->i_mmap_rwsem);
	init_rwsem(&mapping->invalidate_lock);
	spin_lock_init(&mapping->private_lock);
	INIT_LIST_HEAD(&mapping->private_list);
	mapping->i_mmap = RB_ROOT_CACHED;
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE;
}

extern "C" struct folio *filemap_alloc_folio(gfp_t gfp, unsigned int order)
{
	struct page *page = alloc_pages(order ? gfp | __GFP_COMP : gfp, order);

	return page ? page_folio(page) : nullptr;
}

static void filemap_stat_mod(struct folio *folio, long nr)
{
	struct pglist_data *pgdat = page_pgdat(&folio->page);

	__mod_node_page_state(pgdat, NR_FILE_PAGES, nr);
	if (folio_order(folio) >= 9)
		__mod_node_page_state(pgdat, NR_FILE_THPS, nr);
}

extern "C" int __filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index, gfp_t gfp,
				   void **shadowp)
{
	bool huge = folio_test_hugetlb(folio);
	long nr = huge ? 1 : folio_nr_pages(folio);
	unsigned int order = huge ? 0 : folio_order(folio);
	XA_STATE_ORDER(xas, &mapping->i_pages, index, order);
	unsigned int split_order = 0;
	void *alloced_shadow = nullptr;
	int alloced_order = 0;

	BUG_ON(!folio_test_locked(folio));
	BUG_ON(folio_test_swapbacked(folio) && mapping->a_ops == nullptr);

	if (!huge) {
		int error = mem_cgroup_charge(folio, nullptr, gfp);

		if (error)
			return error;
	}
	index = xas.xa_index;
	gfp &= 0xbeee0;
	folio_ref_add(folio, (int)nr);
	folio->page.mapping = mapping;
	folio->page.index = index;

	do {
		void *entry, *old = nullptr;

		xas_lock_irq(&xas);
		xas_for_each_conflict(&xas, entry) {
			if (!xa_is_value(entry)) {
				xas_set_err(&xas, -EEXIST);
				goto unlock;
			}
			if (!old) {
				old = entry;
				split_order = (unsigned int)xas_get_order(&xas);
			}
		}

		// Nodes preallocated for a different shadow are of no use.
		if (alloced_order && (old != alloced_shadow || (int)split_order != alloced_order)) {
			xas_destroy(&xas);
			alloced_order = 0;
		}

		if (old) {
			if (shadowp)
				*shadowp = old;
			// A larger shadow is split so the other slots keep theirs.
			if (split_order > order) {
				if (!alloced_order) {
					xas_unlock_irq(&xas);
					xas_split_alloc(&xas, old, split_order, gfp);
					if (xas_error(&xas))
						goto error;
					alloced_shadow = old;
					alloced_order = (int)split_order;
					xas_reset(&xas);
					continue;
				}
				xas_split(&xas, old, split_order);
				xas_reset(&xas);
			}
		}

		xas_store(&xas, folio);
		if (xas_error(&xas))
			goto unlock;

		mapping->nrpages += (unsigned long)nr;
		if (!huge)
			filemap_stat_mod(folio, nr);
unlock:
		xas_unlock_irq(&xas);
	} while (xas_nomem(&xas, gfp));

	if (xas_error(&xas))
		goto error;
	return 0;

error:
	if (!huge)
		mem_cgroup_uncharge(folio);
	folio->page.mapping = nullptr;
	page_ref_sub(&folio->page, (int)nr);
	return xas_error(&xas);
}

extern "C" int filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index, gfp_t gfp)
{
	void *shadow = nullptr;
	int ret;

	__folio_set_locked(folio);
	ret = __filemap_add_folio(mapping, folio, index, gfp, &shadow);
	if (unlikely(ret)) {
		__folio_clear_locked(folio);
		return ret;
	}
	folio_add_lru(folio);
	return 0;
}

// Step 1 of every single-index lookup: under RCU, the referenced folio
// at index, a value entry, or NULL.
static void *mapping_get_entry(struct address_space *mapping, unsigned long index)
{
	XA_STATE(xas, &mapping->i_pages, index);
	struct folio *folio;

	rcu_read_lock();
repeat:
	xas_reset(&xas);
	folio = (struct folio *)xas_load(&xas);
	if (xas_retry(&xas, folio))
		goto repeat;
	if (!folio || xa_is_value(folio))
		goto out;
	if (!folio_try_get_rcu(folio))
		goto repeat;
	if (unlikely(folio != xas_reload(&xas))) {
		folio_put(folio);
		goto repeat;
	}
out:
	rcu_read_unlock();
	return folio;
}

extern "C" struct folio *__filemap_get_folio(struct address_space *mapping, unsigned long index, int fgp_flags,
					     gfp_t gfp)
{
	struct folio *folio;

repeat:
	folio = (struct folio *)mapping_get_entry(mapping, index);
	if (xa_is_value(folio)) {
		if (fgp_flags & GETF_ENTRY)
			return folio;
		folio = nullptr;
	}
	if (!folio)
		goto no_page;

	if (fgp_flags & GETF_LOCK) {
		if (fgp_flags & GETF_NOWAIT) {
			if (!folio_trylock(folio)) {
				folio_put(folio);
				return nullptr;
			}
		} else {
			folio_lock(folio);
		}
		// Truncated while we slept for the lock.
		if (unlikely(folio->page.mapping != mapping)) {
			folio_unlock(folio);
			folio_put(folio);
			goto repeat;
		}
	}

	if (fgp_flags & GETF_ACCESSED)
		folio_mark_accessed(folio);
	else if ((fgp_flags & GETF_WRITE) && folio_test_idle(folio))
		folio_clear_idle(folio);
	if (fgp_flags & GETF_STABLE)
		folio_wait_stable(folio);
	return folio;

no_page:
	if (!(fgp_flags & GETF_CREAT))
		return nullptr;

	if ((fgp_flags & GETF_WRITE) && mapping_can_writeback(mapping))
		gfp |= __GFP_WRITE;
	if (fgp_flags & GETF_NOFS)
		gfp &= ~__GFP_FS;
	if (fgp_flags & GETF_NOWAIT) {
		gfp &= ~(gfp_t)0xcc0;
		gfp |= GFP_NOWAIT | __GFP_NOWARN;
	}

	folio = filemap_alloc_folio(gfp, 0);
	if (!folio)
		return nullptr;

	if (WARN_ON_ONCE(!(fgp_flags & (GETF_LOCK | GETF_FOR_MMAP))))
		fgp_flags |= GETF_LOCK;
	if (fgp_flags & GETF_ACCESSED)
		__folio_set_referenced(folio);

	{
		int err = filemap_add_folio(mapping, folio, index, gfp);

		if (unlikely(err)) {
			folio_put(folio);
			if (err == -EEXIST)
				goto repeat;
			return nullptr;
		}
	}

	if (fgp_flags & GETF_FOR_MMAP)
		folio_unlock(folio);
	return folio;
}

// The next present entry (or marked entry) at or after the walk position
// up to max, referenced if it is a folio. Called under RCU.
static struct folio *find_get_entry(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	struct folio *folio;

retry:
	if (mark == XA_PRESENT)
		folio = (struct folio *)xas_find(xas, max);
	else
		folio = (struct folio *)xas_find_marked(xas, max, mark);

	if (xas_retry(xas, folio))
		goto retry;
	if (!folio || xa_is_value(folio))
		return folio;
	if (!folio_try_get_rcu(folio))
		goto reset;
	if (unlikely(folio != xas_reload(xas))) {
		folio_put(folio);
		goto reset;
	}
	return folio;
reset:
	xas_reset(xas);
	goto retry;
}

extern "C" unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned long end,
				     struct folio_batch *fbatch, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	struct folio *folio;

	rcu_read_lock();
	while ((folio = find_get_entry(&xas, end, XA_PRESENT)) != nullptr) {
		indices[fbatch->nr] = xas.xa_index;
		if (!folio_batch_add(fbatch, folio))
			break;
	}
	rcu_read_unlock();
	return folio_batch_count(fbatch);
}

extern "C" unsigned find_lock_entries(struct address_space *mapping, unsigned long start, unsigned long end,
				      struct folio_batch *fbatch, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	struct folio *folio;

	rcu_read_lock();
	while ((folio = find_get_entry(&xas, end, XA_PRESENT)) != nullptr) {
		if (!xa_is_value(folio)) {
			// Only folios wholly inside [start, end].
			if (folio->page.index < start)
				goto put;
			if (folio_next_index(folio) - 1 > end)
				goto put;
			if (!folio_trylock(folio))
				goto put;
			if (folio->page.mapping != mapping || folio_test_writeback(folio))
				goto unlock;
		}
		indices[fbatch->nr] = xas.xa_index;
		if (!folio_batch_add(fbatch, folio))
			break;
		continue;
unlock:
		folio_unlock(folio);
put:
		folio_put(folio);
	}
	rcu_read_unlock();
	return folio_batch_count(fbatch);
}

static unsigned filemap_get_folios_mark(struct address_space *mapping, unsigned long *start, unsigned long end,
					xa_mark_t mark, struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	struct folio *folio;

	rcu_read_lock();
	while ((folio = find_get_entry(&xas, end, mark)) != nullptr) {
		if (xa_is_value(folio))
			continue;
		if (!folio_batch_add(fbatch, folio)) {
			unsigned long nr = (unsigned long)folio_nr_pages(folio);

			*start = folio->page.index + nr;
			goto out;
		}
	}
	// Nothing left up to end: a later call starts past it. For end equal
	// to the all-ones index the start stays there.
	if (end == (unsigned long)-1)
		*start = (unsigned long)-1;
	else
		*start = end + 1;
out:
	rcu_read_unlock();
	return folio_batch_count(fbatch);
}

extern "C" unsigned filemap_get_folios(struct address_space *mapping, unsigned long *start, unsigned long end,
				       struct folio_batch *fbatch)
{
	return filemap_get_folios_mark(mapping, start, end, XA_PRESENT, fbatch);
}

extern "C" unsigned filemap_get_folios_tag(struct address_space *mapping, unsigned long *start, unsigned long end,
					   xa_mark_t tag, struct folio_batch *fbatch)
{
	return filemap_get_folios_mark(mapping, start, end, tag, fbatch);
}

extern "C" void folio_batch_release(struct folio_batch *fbatch)
{
	for (unsigned int i = 0; i < fbatch->nr; i++)
		if (!xa_is_value(fbatch->folios[i]))
			folio_put(fbatch->folios[i]);
	folio_batch_init(fbatch);
}

// Caller holds the page-cache lock.
static void page_cache_delete(struct address_space *mapping, struct folio *folio, void *shadow)
{
	XA_STATE(xas, &mapping->i_pages, folio->page.index);
	long nr = folio_test_hugetlb(folio) ? 1 : folio_nr_pages(folio);

	if (!folio_test_hugetlb(folio))
		xas_set_order(&xas, folio->page.index, folio_order(folio));
	xas_store(&xas, shadow);
	xas_init_marks(&xas);

	// index is kept: truncation relies on it.
	folio->page.mapping = nullptr;
	mapping->nrpages -= (unsigned long)nr;
}

static void filemap_unaccount_folio(struct address_space *mapping, struct folio *folio)
{
	long nr = folio_nr_pages(folio);
	struct pglist_data *pgdat = page_pgdat(&folio->page);

	(void)mapping;
	if (folio_mapped(folio))
		pr_alert("BUG: Bad page cache in process %s pfn:%05lx\n", current->comm,
			 page_to_pfn(&folio->page));
	if (folio_test_hugetlb(folio))
		return;
	filemap_stat_mod(folio, -nr);
	if (folio_test_swapbacked(folio)) {
		__mod_node_page_state(pgdat, NR_SHMEM, -nr);
		if (folio_order(folio) >= 9)
			__mod_node_page_state(pgdat, NR_SHMEM_THPS, -nr);
	}
	// A dirty folio leaving the cache takes its dirty accounting along.
	if (folio_test_dirty(folio) && mapping_can_writeback(mapping))
		folio_account_cleaned(folio);
}

extern "C" void __filemap_remove_folio(struct folio *folio, void *shadow)
{
	struct address_space *mapping = folio->page.mapping;

	filemap_unaccount_folio(mapping, folio);
	page_cache_delete(mapping, folio, shadow);
}

extern "C" void filemap_free_folio(struct address_space *mapping, struct folio *folio)
{
	void (*free_folio)(struct folio *) = mapping->a_ops ? mapping->a_ops->free_folio : nullptr;
	long refs = folio_test_hugetlb(folio) ? 1 : folio_nr_pages(folio);

	if (free_folio)
		free_folio(folio);
	// The cache's references, one per page.
	while (refs-- > 1)
		page_ref_sub(&folio->page, 1);
	folio_put(folio);
}

extern "C" void filemap_remove_folio(struct folio *folio)
{
	struct address_space *mapping = folio->page.mapping;

	BUG_ON(!folio_test_locked(folio));
	// i_lock of the host comes first once inodes exist (the inode cache
	// takes it here to move an emptied inode onto its LRU).
	xa_lock_irq(&mapping->i_pages);
	__filemap_remove_folio(folio, nullptr);
	xa_unlock_irq(&mapping->i_pages);
	filemap_free_folio(mapping, folio);
}

// The folios are locked, of this mapping and in index order.
extern "C" void delete_from_page_cache_batch(struct address_space *mapping, struct folio_batch *fbatch)
{
	if (!folio_batch_count(fbatch))
		return;
	xa_lock_irq(&mapping->i_pages);
	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++) {
		struct folio *folio = fbatch->folios[i];

		filemap_unaccount_folio(mapping, folio);
		page_cache_delete(mapping, folio, nullptr);
	}
	xa_unlock_irq(&mapping->i_pages);
	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++)
		filemap_free_folio(mapping, fbatch->folios[i]);
}

// The first index at or after index holding no folio, scanning at most
// max_scan slots: index + max_scan when all are present, 0 on wrapping.
extern "C" unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index,
					      unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);
	unsigned long nr = max_scan;

	while (nr--) {
		void *entry = xas_next(&xas);

		if (!entry || xa_is_value(entry))
			return xas.xa_index;
		// Wrapped past the top index.
		if (xas.xa_index < index)
			return 0;
	}
	return index + max_scan;
}

// The first index at or before index holding no folio: index - max_scan
// when all are present, the all-ones index when the search ran past 0.
extern "C" unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index,
					      unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);
	unsigned long nr = max_scan;

	while (nr--) {
		void *entry = xas_prev(&xas);

		if (!entry || xa_is_value(entry))
			return xas.xa_index;
		// Ran past index 0.
		if (xas.xa_index > index)
			return (unsigned long)-1;
	}
	return index - max_scan;
}

// Whether the folio holds data in [start, end) for seeking: a folio that is
// up to date holds data; a value entry (swapped shmem page) holds data.
static bool folio_seek_has_data(void *entry, int whence)
{
	(void)whence;
	if (xa_is_value(entry))
		return true;
	return folio_test_uptodate((struct folio *)entry);
}

extern "C" loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence)
{
	XA_STATE(xas, &mapping->i_pages, (unsigned long)start >> PAGE_SHIFT);
	unsigned long max = (unsigned long)(end - 1) >> PAGE_SHIFT;
	bool seek_data = (whence == SEEK_DATA);
	void *entry;

	if (end <= start)
		return -ENXIO;

	rcu_read_lock();
	while ((entry = xas_find(&xas, max)) != nullptr) {
		loff_t pos = (loff_t)xas.xa_index << PAGE_SHIFT;
		unsigned long nr = 1;

		if (xas_retry(&xas, entry))
			continue;
		if (!xa_is_value(entry))
			nr = (unsigned long)folio_nr_pages((struct folio *)entry);
		if (start < pos) {
			// A gap before this entry is a hole.
			if (!seek_data)
				goto unlock;
			start = pos;
		}
		if (folio_seek_has_data(entry, whence) == seek_data)
			goto unlock;
		start = (loff_t)((xas.xa_index + nr) << PAGE_SHIFT);
		if (nr > 1)
			xas_set(&xas, xas.xa_index + nr);
		if (start >= end)
			break;
	}
	rcu_read_unlock();
	if (seek_data)
		return -ENXIO;
	goto out;
unlock:
	rcu_read_unlock();
out:
	if (start > end)
		return end;
	return start;
}

// ---------------------------------------------------------------------------
// Writeback errors.

// Legacy bits: reported once per mapping, to the first checker.
extern "C" int filemap_check_errors(struct address_space *mapping)
{
	int ret = 0;

	if (test_bit(AS_ENOSPC, &mapping->flags) && test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	if (test_bit(AS_EIO, &mapping->flags) && test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}

extern "C" int filemap_check_errors_keep(struct address_space *mapping)
{
	if (test_bit(AS_EIO, &mapping->flags))
		return -EIO;
	if (test_bit(AS_ENOSPC, &mapping->flags))
		return -ENOSPC;
	return 0;
}

extern "C" void __filemap_set_wb_err(struct address_space *mapping, int err)
{
	errseq_set(&mapping->wb_err, err);
}

// Records a writeback error for every opener of the file, for syncfs on
// its file system, and in the legacy bits.
extern "C" void mapping_set_error(struct address_space *mapping, int error)
{
	if (likely(!error))
		return;
	__filemap_set_wb_err(mapping, error);
	if (mapping->host && mapping->host->i_sb)
		errseq_set(&mapping->host->i_sb->s_wb_err, error);
	if (error == -ENOSPC)
		set_bit(AS_ENOSPC, &mapping->flags);
	else
		set_bit(AS_EIO, &mapping->flags);
}

// The sample a newly opened file starts from. An error nobody has seen
// yet is reported to this opener too; one already seen is not.
extern "C" errseq_t filemap_sample_wb_err(struct address_space *mapping)
{
	return errseq_sample(&mapping->wb_err);
}

extern "C" void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	unsigned long index = (unsigned long)start_byte >> PAGE_SHIFT;
	unsigned long end = (unsigned long)end_byte >> PAGE_SHIFT;
	struct folio_batch fbatch;

	if (end_byte < start_byte)
		return;
	folio_batch_init(&fbatch);
	while (index <= end) {
		unsigned nr = filemap_get_folios_tag(mapping, &index, end, CACHE_MARK_WRITEBACK, &fbatch);

		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct folio *folio = fbatch.folios[i];

			folio_wait_writeback(folio);
			folio_clear_error(folio);
		}
		folio_batch_release(&fbatch);
		cond_resched();
		if (index == (unsigned long)-1)
			break;
	}
}

extern "C" int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(mapping, start, end);
	return filemap_check_errors(mapping);
}

extern "C" bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	XA_STATE(xas, &mapping->i_pages, (unsigned long)start_byte >> PAGE_SHIFT);
	unsigned long max = (unsigned long)end_byte >> PAGE_SHIFT;
	void *entry;

	if (end_byte < start_byte)
		return false;
	rcu_read_lock();
	for (;;) {
		entry = xas_find(&xas, max);
		if (xas_retry(&xas, entry))
			continue;
		if (xa_is_value(entry))
			continue;
		break;
	}
	rcu_read_unlock();
	return entry != nullptr;
}

extern "C" bool filemap_range_has_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	XA_STATE(xas, &mapping->i_pages, (unsigned long)start_byte >> PAGE_SHIFT);
	unsigned long max = (unsigned long)end_byte >> PAGE_SHIFT;
	void *folio;

	if (end_byte < start_byte)
		return false;
	rcu_read_lock();
	xas_for_each(&xas, folio, max) {
		if (xas_retry(&xas, folio))
			continue;
		if (xa_is_value(folio))
			continue;
		struct folio *f = (struct folio *)folio;

		if (folio_test_dirty(f) || folio_test_locked(f) || folio_test_writeback(f))
			break;
	}
	rcu_read_unlock();
	return folio != nullptr;
}

// ---------------------------------------------------------------------------
// Starting writeback and waiting for it.

extern "C" int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc)
{
	if (!mapping_can_writeback(mapping) || !xa_marked(&mapping->i_pages, CACHE_MARK_DIRTY))
		return 0;
	int ret;

	wbc_attach_fdatawrite_inode(wbc, mapping->host);
	ret = do_writepages(mapping, wbc);
	wbc_detach_inode(wbc);
	return ret;
}

extern "C" int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	struct writeback_control wbc = {};

	wbc.sync_mode = (enum writeback_sync_modes)sync_mode;
	wbc.nr_to_write = LONG_MAX;
	wbc.range_start = start;
	wbc.range_end = end;
	return filemap_fdatawrite_wbc(mapping, &wbc);
}

// The range writeback sync_file_range(2) starts.
extern "C" int filemap_fdatawrite_wbc_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	return __filemap_fdatawrite_range(mapping, start, end, sync_mode);
}

extern "C" int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}

extern "C" int filemap_fdatawrite(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_ALL);
}

extern "C" int filemap_flush(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_NONE);
}

extern "C" int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(mapping, start, end);
	return filemap_check_errors_keep(mapping);
}

extern "C" int filemap_fdatawait_keep_errors(struct address_space *mapping)
{
	return filemap_fdatawait_range_keep_errors(mapping, 0, LLONG_MAX);
}

// The error the file has not seen yet, or 0; clears the legacy bits.
extern "C" int file_check_and_advance_wb_err(struct file *file)
{
	struct address_space *mapping = file->f_mapping;
	errseq_t old = READ_ONCE(file->f_wb_err);
	int err = 0;

	if (errseq_check(&mapping->wb_err, old)) {
		spin_lock(&file->f_lock);
		err = errseq_check_and_advance(&mapping->wb_err, &file->f_wb_err);
		spin_unlock(&file->f_lock);
	}
	clear_bit(AS_EIO, &mapping->flags);
	clear_bit(AS_ENOSPC, &mapping->flags);
	return err;
}

extern "C" int file_fdatawait_range(struct file *file, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(file->f_mapping, start, end);
	return file_check_and_advance_wb_err(file);
}

extern "C" int filemap_write_and_wait_range(struct address_space *mapping, loff_t start, loff_t end)
{
	int err, err2;

	if (!mapping->nrpages)
		return filemap_check_errors(mapping);
	err = __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
	// An I/O error from starting writeback skips the wait.
	if (err != -EIO)
		__filemap_fdatawait_range(mapping, start, end);
	err2 = filemap_check_errors(mapping);
	return err ? err : err2;
}

extern "C" int file_write_and_wait_range(struct file *file, loff_t start, loff_t end)
{
	struct address_space *mapping = file->f_mapping;
	int err = 0, err2;

	if (mapping->nrpages) {
		err = __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
		if (err != -EIO)
			__filemap_fdatawait_range(mapping, start, end);
	}
	err2 = file_check_and_advance_wb_err(file);
	return err ? err : err2;
}

// Two mappings' invalidate locks, the lower address first.
extern "C" void filemap_invalidate_lock_two(struct address_space *m1, struct address_space *m2)
	__no_thread_safety_analysis
{
	if (m1 && m2 && m1 > m2) {
		struct address_space *t = m1;

		m1 = m2;
		m2 = t;
	}
	if (m1)
		down_write(&m1->invalidate_lock);
	if (m2 && m1 != m2)
		down_write(&m2->invalidate_lock);
}

extern "C" void filemap_invalidate_unlock_two(struct address_space *m1, struct address_space *m2)
	__no_thread_safety_analysis
{
	if (m1)
		up_write(&m1->invalidate_lock);
	if (m2 && m1 != m2)
		up_write(&m2->invalidate_lock);
}

// ---------------------------------------------------------------------------
// The buffered read path.

// Result asking the caller to look the folio up again.
#define READ_RETRY AOP_TRUNCATED_PAGE

// The largest file size of the host's file system; internal mappings
// without a superblock are bounded only by the offset type.
static loff_t mapping_maxbytes(struct address_space *mapping)
{
	if (mapping->host && mapping->host->i_sb)
		return mapping->host->i_sb->s_maxbytes;
	return LLONG_MAX;
}

static loff_t mapping_isize(struct address_space *mapping)
{
	return mapping->host ? READ_ONCE(mapping->host->i_size) : 0;
}

// Reads one locked folio with filler (which unlocks it) and waits for the
// read. A folio left not up to date is an I/O error and quarters the
// file's readahead.
static int filemap_read_folio(struct file *file, int (*filler)(struct file *, struct folio *), struct folio *folio)
{
	int error;

	folio_clear_error(folio);
	error = filler(file, folio);
	if (error)
		return error;
	error = folio_wait_bit_killable(folio, PG_locked);
	if (error)
		return error;
	if (folio_test_uptodate(folio))
		return 0;
	if (file)
		file->f_ra.ra_pages /= 4;
	return -EIO;
}

// Consecutive folios from index; stops after one that is not up to date
// or carries the readahead marker.
static void filemap_get_read_batch(struct address_space *mapping, unsigned long index, unsigned long max,
				   struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, index);
	struct folio *folio;

	rcu_read_lock();
	while (xas.xa_index <= max) {
		folio = (struct folio *)xas_load(&xas);
		if (xas_retry(&xas, folio))
			continue;
		if (!folio || xa_is_value(folio))
			break;
		if (!folio_try_get_rcu(folio)) {
			xas_reset(&xas);
			continue;
		}
		if (unlikely(folio != xas_reload(&xas))) {
			folio_put(folio);
			xas_reset(&xas);
			continue;
		}
		if (!folio_batch_add(fbatch, folio))
			break;
		if (!folio_test_uptodate(folio) || folio_test_readahead(folio))
			break;
		// Past the folio's last page; the top index ends the walk.
		if (folio_next_index(folio) == 0)
			break;
		xas_set(&xas, folio_next_index(folio));
	}
	rcu_read_unlock();
}

static int filemap_create_folio(struct file *file, struct address_space *mapping, unsigned long index,
				struct folio_batch *fbatch)
{
	struct folio *folio = filemap_alloc_folio(mapping->gfp_mask, 0);
	int error;

	if (!folio)
		return -ENOMEM;
	down_read(&mapping->invalidate_lock);
	error = filemap_add_folio(mapping, folio, index, mapping->gfp_mask & GFP_KERNEL);
	if (error == -EEXIST)
		error = READ_RETRY;
	if (!error)
		error = filemap_read_folio(file, mapping->a_ops->read_folio, folio);
	up_read(&mapping->invalidate_lock);
	if (error) {
		folio_put(folio);
		return error;
	}
	folio_batch_add(fbatch, folio);
	return 0;
}

static int filemap_update_page(struct kiocb *iocb, struct address_space *mapping, struct folio *folio)
{
	int error;

	if (iocb->ki_flags & KIF_NOWAIT) {
		if (!down_read_trylock(&mapping->invalidate_lock))
			return -EAGAIN;
	} else {
		down_read(&mapping->invalidate_lock);
	}

	if (!folio_trylock(folio)) {
		error = -EAGAIN;
		// Queued asynchronous waits are not offered: a KIF_WAITQ
		// request is answered as a non-blocking one.
		if (iocb->ki_flags & (KIF_NOWAIT | KIF_NOIO | KIF_WAITQ))
			goto unlock_mapping;
		up_read(&mapping->invalidate_lock);
		// Waits for the unlock and drops our reference.
		folio_wait_bit_common(folio, PG_locked, TASK_KILLABLE, DROP);
		return READ_RETRY;
	}

	error = READ_RETRY;
	if (!folio->page.mapping)
		goto unlock;
	error = 0;
	if (folio_test_uptodate(folio))
		goto unlock;
	error = -EAGAIN;
	if (iocb->ki_flags & (KIF_NOIO | KIF_NOWAIT | KIF_WAITQ))
		goto unlock;
	error = filemap_read_folio(iocb->ki_filp, mapping->a_ops->read_folio, folio);
	goto unlock_mapping;
unlock:
	folio_unlock(folio);
unlock_mapping:
	up_read(&mapping->invalidate_lock);
	if (error == READ_RETRY)
		folio_put(folio);
	return error;
}

static int filemap_get_pages(struct kiocb *iocb, size_t count, struct folio_batch *fbatch)
{
	struct file *filp = iocb->ki_filp;
	struct address_space *mapping = filp->f_mapping;
	struct file_ra_state *ra = &filp->f_ra;
	unsigned long index = (unsigned long)iocb->ki_pos >> PAGE_SHIFT;
	unsigned long last_index = (unsigned long)((iocb->ki_pos + (loff_t)count + PAGE_SIZE - 1) >> PAGE_SHIFT);
	struct folio *folio;
	int err = 0;

retry:
	if (fatal_signal_pending(current))
		return -EINTR;

	filemap_get_read_batch(mapping, index, last_index - 1, fbatch);
	if (!folio_batch_count(fbatch)) {
		struct readahead_control ractl = {filp, mapping, ra, index, 0, 0, false, 0};

		if (iocb->ki_flags & KIF_NOIO)
			return -EAGAIN;
		page_cache_sync_ra(&ractl, last_index - index);
		filemap_get_read_batch(mapping, index, last_index - 1, fbatch);
	}
	if (!folio_batch_count(fbatch)) {
		if (iocb->ki_flags & (KIF_NOWAIT | KIF_WAITQ))
			return -EAGAIN;
		err = filemap_create_folio(filp, mapping, (unsigned long)iocb->ki_pos >> PAGE_SHIFT, fbatch);
		if (err == READ_RETRY)
			goto retry;
		return err;
	}

	folio = fbatch->folios[folio_batch_count(fbatch) - 1];
	if (folio_test_readahead(folio)) {
		struct readahead_control ractl = {filp, mapping, ra, folio->page.index, 0, 0, false, 0};

		if (iocb->ki_flags & KIF_NOIO) {
			err = -EAGAIN;
			folio_put(folio);
			goto drop;
		}
		page_cache_async_ra(&ractl, folio, last_index - folio->page.index);
	}
	if (!folio_test_uptodate(folio)) {
		if ((iocb->ki_flags & KIF_WAITQ) && folio_batch_count(fbatch) > 1)
			iocb->ki_flags |= KIF_NOWAIT;
		err = filemap_update_page(iocb, mapping, folio);
		if (err) {
			// READ_RETRY already dropped the reference.
			if (err < 0)
				folio_put(folio);
			goto drop;
		}
	}
	return 0;

drop:
	fbatch->nr--;
	if (likely(fbatch->nr))
		return 0;
	if (err == READ_RETRY)
		goto retry;
	return err;
}

// Access-time updates belong to the inode timestamps service (touch_atime).
extern "C" void file_accessed(struct file *file)
{
	if (!(file->f_flags & O_NO_ATIME_UPDATE))
		touch_atime(&file->f_path);
}

extern "C" ssize_t filemap_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t already_read)
{
	struct file *filp = iocb->ki_filp;
	struct file_ra_state *ra = &filp->f_ra;
	struct address_space *mapping = filp->f_mapping;
	loff_t maxbytes = mapping_maxbytes(mapping);
	struct folio_batch fbatch;
	int error = 0;
	bool writably_mapped;
	loff_t isize, end_offset;
	loff_t last_pos = ra->prev_pos;

	if (unlikely(iocb->ki_pos >= maxbytes))
		return 0;
	if (unlikely(!iov_iter_count(iter)))
		return 0;
	iov_iter_truncate(iter, (u64)(maxbytes - iocb->ki_pos));
	folio_batch_init(&fbatch);

	do {
		cond_resched();
		if ((iocb->ki_flags & KIF_WAITQ) && already_read)
			iocb->ki_flags |= KIF_NOWAIT;
		if (unlikely(iocb->ki_pos >= mapping_isize(mapping)))
			break;

		error = filemap_get_pages(iocb, iov_iter_count(iter), &fbatch);
		if (error < 0)
			break;

		// Re-read the size after the folios were found up to date: a
		// truncation racing with the read must not expose stale bytes.
		isize = mapping_isize(mapping);
		if (unlikely(iocb->ki_pos >= isize))
			goto put_folios;
		end_offset = min_t(loff_t, isize, iocb->ki_pos + (loff_t)iov_iter_count(iter));

		// Data written through a shared writable mapping of this file
		// needs the cache flushed; x86 caches are coherent.
		writably_mapped = atomic_read(&mapping->i_mmap_writable) > 0;
		(void)writably_mapped;

		// Repeated small reads of one folio mark it accessed once.
		if (!((u64)iocb->ki_pos >> (PAGE_SHIFT + folio_order(fbatch.folios[0])) ==
		      (u64)(last_pos - 1) >> (PAGE_SHIFT + folio_order(fbatch.folios[0]))))
			folio_mark_accessed(fbatch.folios[0]);

		for (unsigned i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];
			size_t fsize = folio_size(folio);
			size_t offset = (size_t)iocb->ki_pos & (fsize - 1);
			size_t bytes = min_t(loff_t, end_offset - iocb->ki_pos, (loff_t)(fsize - offset));
			size_t copied;

			if (end_offset < folio_pos(folio))
				break;
			if (i > 0)
				folio_mark_accessed(folio);
			copied = copy_page_to_iter(&folio->page, offset, bytes, iter);
			already_read += (ssize_t)copied;
			iocb->ki_pos += (loff_t)copied;
			last_pos = iocb->ki_pos;
			if (copied < bytes) {
				error = -EFAULT;
				break;
			}
		}
put_folios:
		folio_batch_release(&fbatch);
	} while (iov_iter_count(iter) && iocb->ki_pos < mapping_isize(mapping) && !error);

	file_accessed(filp);
	ra->prev_pos = last_pos;
	return already_read ? already_read : error;
}

extern "C" ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t count = iov_iter_count(iter);
	ssize_t retval = 0;

	if (!count)
		return 0;
	if (iocb->ki_flags & KIF_DIRECT) {
		struct file *file = iocb->ki_filp;
		struct address_space *mapping = file->f_mapping;
		loff_t size = mapping_isize(mapping);

		if (iocb->ki_flags & KIF_NOWAIT) {
			if (filemap_range_has_writeback(mapping, iocb->ki_pos, iocb->ki_pos + (loff_t)count - 1))
				return -EAGAIN;
		} else {
			retval = filemap_write_and_wait_range(mapping, iocb->ki_pos, iocb->ki_pos + (loff_t)count - 1);
			if (retval < 0)
				return retval;
		}
		file_accessed(file);
		if (!mapping->a_ops || !mapping->a_ops->direct_IO)
			return -EINVAL;
		retval = mapping->a_ops->direct_IO(iocb, iter);
		if (retval >= 0) {
			iocb->ki_pos += retval;
			count -= (size_t)retval;
		}
		if (retval != -EIOCBQUEUED)
			iov_iter_revert(iter, (count - iov_iter_count(iter)));
		if (retval < 0 || !count || iocb->ki_pos >= size)
			return retval;
	}
	return filemap_read(iocb, iter, retval);
}

// Reads one folio of a mapping for in-kernel users; referenced and up to
// date, or an error pointer.
static struct folio *do_read_cache_folio(struct address_space *mapping, unsigned long index,
					 int (*filler)(struct file *, struct folio *), struct file *file, gfp_t gfp)
{
	struct folio *folio;
	int err;

	if (!filler)
		filler = mapping->a_ops->read_folio;
repeat:
	folio = filemap_get_folio(mapping, index);
	if (!folio) {
		folio = filemap_alloc_folio(gfp, 0);
		if (!folio)
			return (struct folio *)ERR_PTR(-ENOMEM);
		err = filemap_add_folio(mapping, folio, index, gfp);
		if (unlikely(err)) {
			folio_put(folio);
			if (err == -EEXIST)
				goto repeat;
			return (struct folio *)ERR_PTR(err);
		}
		goto filler;
	}
	if (folio_test_uptodate(folio))
		goto out;
	if (!folio_trylock(folio)) {
		folio_wait_bit_common(folio, PG_locked, TASK_UNINTERRUPTIBLE, DROP);
		goto repeat;
	}
	if (!folio->page.mapping) {
		folio_unlock(folio);
		folio_put(folio);
		goto repeat;
	}
	if (folio_test_uptodate(folio)) {
		folio_unlock(folio);
		goto out;
	}
filler:
	err = filemap_read_folio(file, filler, folio);
	if (err) {
		folio_put(folio);
		if (err == READ_RETRY)
			goto repeat;
		return (struct folio *)ERR_PTR(err);
	}
out:
	folio_mark_accessed(folio);
	return folio;
}

extern "C" struct folio *read_cache_folio(struct address_space *mapping, unsigned long index,
					  int (*filler)(struct file *, struct folio *), struct file *file)
{
	return do_read_cache_folio(mapping, index, filler, file, mapping->gfp_mask);
}

// ---------------------------------------------------------------------------
// The buffered write path.

// Copies the source into the page cache chunk by chunk; a chunk never
// crosses a page. The user buffer is faulted in before the page is
// locked, and the copy itself runs with page faults disabled: a buffer
// unmapped in between makes the copy short and the chunk is retried with
// what was copied.
extern "C" ssize_t generic_perform_write(struct kiocb *iocb, struct iov_iter *i)
{
	struct file *file = iocb->ki_filp;
	loff_t pos = iocb->ki_pos;
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->a_ops;
	long status = 0;
	ssize_t written = 0;

	do {
		struct page *page;
		void *fsdata = nullptr;
		size_t offset = (size_t)pos & (PAGE_SIZE - 1);
		size_t bytes = min_t(size_t, PAGE_SIZE - offset, iov_iter_count(i));
		size_t copied;

again:
		if (unlikely(fault_in_iov_iter_readable(i, bytes) == bytes)) {
			status = -EFAULT;
			break;
		}
		if (fatal_signal_pending(current)) {
			status = -EINTR;
			break;
		}

		status = a_ops->write_begin(file, mapping, pos, (unsigned)bytes, &page, &fsdata);
		if (unlikely(status < 0))
			break;

		copied = copy_page_from_iter_atomic(page, offset, bytes, i);

		status = a_ops->write_end(file, mapping, pos, (unsigned)bytes, (unsigned)copied, page, fsdata);
		if (unlikely(status != (long)copied)) {
			iov_iter_revert(i, copied - (size_t)max_t(long, status, 0));
			if (unlikely(status < 0))
				break;
		}
		cond_resched();

		if (unlikely(status == 0)) {
			// The file system refused a short copy: retry with what
			// could be copied, after faulting it in again.
			if (copied)
				bytes = copied;
			goto again;
		}
		pos += status;
		written += status;

		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(i));

	if (!written)
		return status;
	iocb->ki_pos += written;
	return written;
}

// The caller holds i_rwsem for writing and has run the write checks.
extern "C" ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	ssize_t err;

	err = file_remove_privs(file);
	if (err)
		return err;
	err = file_update_time(file);
	if (err)
		return err;
	// No file system in the image does direct I/O: open refuses
	// O_DIRECT where the mapping has no direct_IO.
	if (iocb->ki_flags & KIF_DIRECT)
		return -EINVAL;
	return generic_perform_write(iocb, from);
}

extern "C" ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	ssize_t ret;

	down_write(&inode->i_rwsem);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	up_write(&inode->i_rwsem);

	if (ret > 0 && ((iocb->ki_flags & KIF_DSYNC) || (inode->i_sb->s_flags & SBF_SYNC) ||
			(inode->i_flags & IF_SYNC))) {
		int err = vfs_fsync_range(file, iocb->ki_pos - ret, iocb->ki_pos - 1,
					  (iocb->ki_flags & KIF_SYNC) ? 0 : 1);

		if (err < 0)
			ret = err;
	}
	return ret;
}

// ---------------------------------------------------------------------------
// File-backed faults.
//
// The mmap lock (read) is held on entry. It is dropped only on a first try
// that allows retries, after pinning the area's file; a fault that dropped
// it always answers VM_FAULT_RETRY so the caller looks the area up again.

#define MMAP_LOTSAMISS 100

extern "C" struct file *maybe_unlock_mmap_for_io(struct vm_fault *vmf, struct file *fpin)
{
	unsigned int flags = vmf->flags;

	if (fpin)
		return fpin;
	if ((flags & (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT | FAULT_FLAG_TRIED)) ==
	    FAULT_FLAG_ALLOW_RETRY) {
		fpin = get_file(vmf->vma->vm_file);
		mmap_read_unlock(vmf->vma->vm_mm);
	}
	return fpin;
}

static loff_t fault_isize_pages(struct address_space *mapping)
{
	return (mapping_isize(mapping) + (loff_t)PAGE_SIZE - 1) >> PAGE_SHIFT;
}

static struct file *do_sync_mmap_readahead(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct address_space *mapping = file->f_mapping;
	struct readahead_control ractl = {file, mapping, ra, vmf->pgoff, 0, 0, false, 0};
	struct file *fpin = nullptr;
	unsigned long vm_flags = vmf->vma->vm_flags;
	unsigned int mmap_miss;

	// Large folios are not built in the page cache yet, so the huge-page
	// hint reads its aligned window in single pages.
	if (vm_flags & VM_HUGEPAGE) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		ractl._index &= ~511UL;
		ra->size = (vm_flags & VM_RANDREAD) ? 512 : 1024;
		ra->async_size = 512;
		ra->start = ractl._index;
		page_cache_ra_order(&ractl, ra, 9);
		return fpin;
	}
	if ((vm_flags & VM_RANDREAD) || !ra->ra_pages)
		return fpin;
	if (vm_flags & VM_SEQREAD) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_sync_ra(&ractl, ra->ra_pages);
		return fpin;
	}

	mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss < MMAP_LOTSAMISS * 10)
		WRITE_ONCE(ra->mmap_miss, ++mmap_miss);
	if (mmap_miss > MMAP_LOTSAMISS)
		return fpin;

	// Read around the fault.
	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	ra->start = vmf->pgoff > ra->ra_pages / 2 ? vmf->pgoff - ra->ra_pages / 2 : 0;
	ra->size = ra->ra_pages;
	ra->async_size = ra->ra_pages / 4;
	ractl._index = ra->start;
	page_cache_ra_order(&ractl, ra, 0);
	return fpin;
}

static struct file *do_async_mmap_readahead(struct vm_fault *vmf, struct folio *folio)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct readahead_control ractl = {file, file->f_mapping, ra, vmf->pgoff, 0, 0, false, 0};
	struct file *fpin = nullptr;
	unsigned int mmap_miss;

	if ((vmf->vma->vm_flags & VM_RANDREAD) || !ra->ra_pages)
		return fpin;
	mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss)
		WRITE_ONCE(ra->mmap_miss, --mmap_miss);
	if (folio_test_readahead(folio)) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_async_ra(&ractl, folio, ra->ra_pages);
	}
	return fpin;
}

// Locks the folio, perhaps after dropping the mmap lock; false asks for a
// retry.
static bool lock_folio_maybe_drop_mmap(struct vm_fault *vmf, struct folio *folio, struct file **fpin)
{
	if (folio_trylock(folio))
		return true;
	if (vmf->flags & FAULT_FLAG_RETRY_NOWAIT)
		return false;
	*fpin = maybe_unlock_mmap_for_io(vmf, *fpin);
	if (vmf->flags & FAULT_FLAG_KILLABLE) {
		if (__folio_lock_killable(folio)) {
			if (*fpin == nullptr)
				mmap_read_unlock(vmf->vma->vm_mm);
			return false;
		}
	} else {
		__folio_lock(folio);
	}
	return true;
}

extern "C" vm_fault_t filemap_fault(struct vm_fault *vmf) __no_thread_safety_analysis
{
	int error;
	struct file *file = vmf->vma->vm_file;
	struct file *fpin = nullptr;
	struct address_space *mapping = file->f_mapping;
	unsigned long index = vmf->pgoff;
	struct folio *folio;
	vm_fault_t ret = 0;
	bool mapping_locked = false;

	if (unlikely((loff_t)index >= fault_isize_pages(mapping)))
		return VM_FAULT_SIGBUS;

	folio = filemap_get_folio(mapping, index);
	if (likely(folio)) {
		if (!(vmf->flags & FAULT_FLAG_TRIED))
			fpin = do_async_mmap_readahead(vmf, folio);
		if (unlikely(!folio_test_uptodate(folio))) {
			down_read(&mapping->invalidate_lock);
			mapping_locked = true;
		}
	} else {
		count_vm_event(PGMAJFAULT);
		ret = VM_FAULT_MAJOR;
		fpin = do_sync_mmap_readahead(vmf);
retry_find:
		if (!mapping_locked) {
			down_read(&mapping->invalidate_lock);
			mapping_locked = true;
		}
		folio = __filemap_get_folio(mapping, index, GETF_CREAT | GETF_FOR_MMAP, vmf->gfp_mask);
		if (!folio) {
			if (fpin)
				goto out_retry;
			up_read(&mapping->invalidate_lock);
			return VM_FAULT_OOM;
		}
	}

	if (!lock_folio_maybe_drop_mmap(vmf, folio, &fpin))
		goto out_retry;

	if (unlikely(folio->page.mapping != mapping)) {
		folio_unlock(folio);
		folio_put(folio);
		goto retry_find;
	}

	if (unlikely(!folio_test_uptodate(folio))) {
		// Brought in by a read that failed, or put in the cache by
		// someone without the invalidate lock: read it ourselves.
		if (!mapping_locked) {
			folio_unlock(folio);
			folio_put(folio);
			goto retry_find;
		}
		goto page_not_uptodate;
	}

	// The mmap lock was dropped: redo the fault with the data cached.
	if (fpin) {
		folio_unlock(folio);
		goto out_retry;
	}
	if (mapping_locked)
		up_read(&mapping->invalidate_lock);

	// The size may have shrunk while we waited for the lock.
	if (unlikely((loff_t)index >= fault_isize_pages(mapping))) {
		folio_unlock(folio);
		folio_put(folio);
		return VM_FAULT_SIGBUS;
	}

	vmf->page = folio_page(folio, index - folio->page.index);
	return ret | VM_FAULT_LOCKED;

page_not_uptodate:
	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	error = filemap_read_folio(file, mapping->a_ops->read_folio, folio);
	if (fpin)
		goto out_retry;
	folio_put(folio);
	if (!error || error == READ_RETRY)
		goto retry_find;
	up_read(&mapping->invalidate_lock);
	return VM_FAULT_SIGBUS;

out_retry:
	if (folio)
		folio_put(folio);
	if (mapping_locked)
		up_read(&mapping->invalidate_lock);
	if (fpin)
		fput(fpin);
	return ret | VM_FAULT_RETRY;
}

// The next folio from the walk position that fault-around may map: cached,
// up to date, not a readahead marker, lockable without sleeping, still of
// this mapping and inside the file. Returned locked and referenced.
static struct folio *next_uptodate_folio(struct xa_state *xas, struct address_space *mapping, unsigned long end_pgoff)
{
	struct folio *folio = (struct folio *)xas_find(xas, end_pgoff);
	unsigned long max_idx;

	for (; folio; folio = (struct folio *)xas_next_entry(xas, end_pgoff)) {
		if (xas_retry(xas, folio) || xa_is_value(folio))
			continue;
		if (folio_test_locked(folio))
			continue;
		if (!folio_try_get_rcu(folio))
			continue;
		if (unlikely(folio != xas_reload(xas)))
			goto skip;
		if (!folio_test_uptodate(folio) || folio_test_readahead(folio))
			goto skip;
		if (!folio_trylock(folio))
			goto skip;
		if (folio->page.mapping != mapping || !folio_test_uptodate(folio))
			goto unlock;
		max_idx = (unsigned long)fault_isize_pages(mapping);
		if (xas->xa_index >= max_idx)
			goto unlock;
		return folio;
unlock:
		folio_unlock(folio);
skip:
		folio_put(folio);
	}
	return nullptr;
}

extern "C" vm_fault_t filemap_map_pages(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff)
{
	struct vm_area_struct *vma = vmf->vma;
	struct file *file = vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	unsigned long last_pgoff = start_pgoff;
	unsigned long addr;
	XA_STATE(xas, &mapping->i_pages, start_pgoff);
	struct folio *folio;
	unsigned int mmap_miss = READ_ONCE(file->f_ra.mmap_miss);
	vm_fault_t ret = 0;
	loff_t size_pages = fault_isize_pages(mapping);

	if (size_pages == 0)
		return 0;
	end_pgoff = min_t(unsigned long, end_pgoff, (unsigned long)size_pages - 1);

	rcu_read_lock();
	folio = next_uptodate_folio(&xas, mapping, end_pgoff);
	if (!folio)
		goto out;

	// Huge page-directory entries are not built for the page cache.
	if (pmd_trans_huge(*vmf->pmd)) {
		folio_unlock(folio);
		folio_put(folio);
		ret = VM_FAULT_NOPAGE;
		goto out;
	}
	if (pmd_none(*vmf->pmd) && vmf->prealloc_pte)
		pmd_install(vma->vm_mm, vmf->pmd, &vmf->prealloc_pte);
	if (pmd_none(*vmf->pmd) || pmd_trans_unstable(vmf->pmd)) {
		folio_unlock(folio);
		folio_put(folio);
		ret = pmd_none(*vmf->pmd) ? 0 : VM_FAULT_NOPAGE;
		goto out;
	}

	addr = vma->vm_start + ((start_pgoff - vma->vm_pgoff) << PAGE_SHIFT);
	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, addr, &vmf->ptl);
	do {
		unsigned long end = folio->page.index + folio_nr_pages(folio) - 1;
		unsigned long idx = xas.xa_index;
		unsigned long nr_mapped = 0;

		if (end > end_pgoff)
			end = end_pgoff;
		for (; idx <= end; idx++) {
			struct page *page = folio_page(folio, idx - folio->page.index);

			if (PageHWPoison(page))
				continue;
			if (mmap_miss > 0)
				mmap_miss--;
			addr += (idx - last_pgoff) << PAGE_SHIFT;
			vmf->pte += idx - last_pgoff;
			last_pgoff = idx;
			if (!pte_none(ptep_get(vmf->pte)))
				continue;
			if (vmf->address == addr)
				ret = VM_FAULT_NOPAGE;
			// One reference per mapped page; the lookup's covers the first.
			if (nr_mapped++)
				folio_get(folio);
			do_set_pte(vmf, page, addr);
		}
		folio_unlock(folio);
		if (!nr_mapped)
			folio_put(folio);
	} while ((folio = next_uptodate_folio(&xas, mapping, end_pgoff)) != nullptr);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
out:
	rcu_read_unlock();
	WRITE_ONCE(file->f_ra.mmap_miss, mmap_miss);
	return ret;
}

extern "C" vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf)
{
	struct address_space *mapping = vmf->vma->vm_file->f_mapping;
	struct folio *folio = page_folio(vmf->page);
	vm_fault_t ret = VM_FAULT_LOCKED;

	// Page-fault freeze protection of the superblock (sb_start_pagefault)
	// comes with superblock freezing.
	vma_file_update_time(vmf->vma);
	folio_lock(folio);
	if (folio->page.mapping != mapping) {
		folio_unlock(folio);
		return VM_FAULT_NOPAGE;
	}
	folio_mark_dirty(folio);
	folio_wait_stable(folio);
	return ret;
}

constinit const struct vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};

extern "C" int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct address_space *mapping = file->f_mapping;

	if (!mapping->a_ops || !mapping->a_ops->read_folio)
		return -ENOEXEC;
	file_accessed(file);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}

extern "C" int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(file, vma);
}
