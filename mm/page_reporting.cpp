// Free page reporting. A freed block of at least page_reporting_order
// requests a pass of the registered device's delayed work; the pass walks
// every zone's free lists of those orders, takes unreported blocks off
// (at most 32 per report call), hands them to the device, puts them back
// and marks the ones still whole as reported. A reported block loses the
// mark when it is allocated or merges, so it is reported again only as
// part of a new block.
//
// Locking: the free lists change only under the zone lock, which is
// dropped around each report call. The device pointer is read under RCU
// by the free path and changed under page_reporting_mutex. The state
// moves by atomic exchange, so that a request made during a pass is not
// lost: the pass then queues itself again.
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/mm.h>
#include <orvek/mmzone.h>
#include <orvek/moduleparam.h>
#include <orvek/mutex.h>
#include <orvek/page_reporting.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/scatterlist.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/workqueue.h>

#include "internal.h"

__module_param_call(page_reporting_order, "page_reporting.page_reporting_order", param_ops_uint,
		    &page_reporting_order, 0644, -1, 0);

enum {
	PAGE_REPORTING_IDLE = 0,
	PAGE_REPORTING_REQUESTED,
	PAGE_REPORTING_ACTIVE,
};

// Between a request and the pass it causes.
#define PAGE_REPORTING_DELAY (2 * HZ)

static struct page_reporting_dev_info *pr_dev_info; // RCU; changed under the mutex
static DEFINE_MUTEX(page_reporting_mutex);

static void __page_reporting_request(struct page_reporting_dev_info *prdev)
{
	if (atomic_read(&prdev->state) == PAGE_REPORTING_REQUESTED)
		return;
	// A running pass sees the request when it ends and queues itself.
	if (atomic_xchg(&prdev->state, PAGE_REPORTING_REQUESTED) != PAGE_REPORTING_IDLE)
		return;
	queue_delayed_work(system_freezable_wq, &prdev->work, PAGE_REPORTING_DELAY);
}

extern "C" void __page_reporting_notify(void)
{
	rcu_read_lock();
	struct page_reporting_dev_info *prdev = rcu_dereference(pr_dev_info);
	if (prdev)
		__page_reporting_request(prdev);
	rcu_read_unlock();
}

// Gives the nents blocks from sgl back to their free lists; those still
// whole afterwards are marked reported when the report succeeded. Zone
// lock held.
static void page_reporting_drain(struct scatterlist *sgl, unsigned int nents, bool reported)
{
	struct scatterlist *sg = sgl;

	do {
		struct page *page = sg_page(sg);
		int mt = get_pageblock_migratetype(page);
		unsigned int order = get_order(sg->length);

		__putback_isolated_page(page, order, mt);
		// A block that merged with a free neighbour is part of a new,
		// unreported block.
		if (reported && PageBuddy(page) && buddy_order(page) == order)
			__SetPageReported(page);
	} while ((sg = sg_next(sg)));
	sg_init_table(sgl, nents);
}

// Makes entry the first element of the list at head.
static inline void rotate_to_front(struct list_head *entry, struct list_head *head)
{
	list_move_tail(head, entry);
}

// Reports the unreported blocks of one free list, filling the free slots
// of sgl from *offset down and reporting whenever it is full. Each list
// gets about a sixteenth of its blocks' worth of full reports per pass;
// past that the pass asks for another one.
static int page_reporting_cycle(struct page_reporting_dev_info *prdev, struct zone *zone, unsigned int order,
				unsigned int mt, struct scatterlist *sgl, unsigned int *offset)
{
	struct free_area *area = &zone->free_area[order];
	struct list_head *list = &area->free_list[mt];
	unsigned int page_len = PAGE_SIZE << order;
	struct page *page, *next;
	long budget;
	int err = 0;

	if (list_empty(list))
		return err;

	spin_lock_irq(&zone->lock);
	budget = (long)DIV_ROUND_UP(area->nr_free, PAGE_REPORTING_CAPACITY * 16);
	list_for_each_entry_safe(page, next, list, buddy_list)
	{
		if (PageReported(page))
			continue;
		if (budget < 0) {
			atomic_set(&prdev->state, PAGE_REPORTING_REQUESTED);
			next = page;
			break;
		}
		if (*offset) {
			if (!__isolate_free_page(page, order)) {
				next = page;
				break;
			}
			(*offset)--;
			sg_set_page(&sgl[*offset], page, page_len, 0);
			continue;
		}

		// The batch is full: the walk resumes at this block.
		if (!list_is_first(&page->buddy_list, list))
			rotate_to_front(&page->buddy_list, list);
		spin_unlock_irq(&zone->lock);
		err = prdev->report(prdev, sgl, PAGE_REPORTING_CAPACITY);
		*offset = PAGE_REPORTING_CAPACITY;
		budget--;
		spin_lock_irq(&zone->lock);
		page_reporting_drain(sgl, PAGE_REPORTING_CAPACITY, !err);
		next = list_first_entry(list, struct page, buddy_list);
		if (err)
			break;
	}
	// The next pass starts where this one stopped.
	if (!list_entry_is_head(next, list, buddy_list) && !list_is_first(&next->buddy_list, list))
		rotate_to_front(&next->buddy_list, list);
	spin_unlock_irq(&zone->lock);
	return err;
}

static int page_reporting_process_zone(struct page_reporting_dev_info *prdev, struct scatterlist *sgl,
				       struct zone *zone)
{
	unsigned int offset = PAGE_REPORTING_CAPACITY;
	int err = 0;

	// Reporting must not push the zone towards reclaim.
	unsigned long watermark = low_wmark_pages(zone) + ((unsigned long)PAGE_REPORTING_CAPACITY << page_reporting_order);
	if (!zone_watermark_ok(zone, 0, watermark, 0, ALLOC_USE_CMA))
		return err;

	for (unsigned int order = page_reporting_order; order <= MAX_ORDER; order++) {
		for (unsigned int mt = 0; mt < MIGRATE_TYPES; mt++) {
			if (is_migrate_isolate(mt))
				continue;
			// An error comes from a full batch, already given back.
			err = page_reporting_cycle(prdev, zone, order, mt, sgl, &offset);
			if (err)
				return err;
		}
	}

	unsigned int leftover = PAGE_REPORTING_CAPACITY - offset;
	if (leftover) {
		sgl = &sgl[offset];
		err = prdev->report(prdev, sgl, leftover);
		spin_lock_irq(&zone->lock);
		page_reporting_drain(sgl, leftover, !err);
		spin_unlock_irq(&zone->lock);
	}
	return err;
}

static void page_reporting_process(struct work_struct *work)
{
	struct delayed_work *d_work = to_delayed_work(work);
	struct page_reporting_dev_info *prdev = container_of(d_work, struct page_reporting_dev_info, work);
	int state = PAGE_REPORTING_ACTIVE;
	struct zone *zone;

	atomic_set(&prdev->state, state);
	struct scatterlist *sgl =
		(struct scatterlist *)kmalloc_array(PAGE_REPORTING_CAPACITY, sizeof(*sgl), GFP_KERNEL);
	if (sgl) {
		sg_init_table(sgl, PAGE_REPORTING_CAPACITY);
		for_each_zone(zone) {
			if (page_reporting_process_zone(prdev, sgl, zone))
				break;
		}
		kfree(sgl);
	}
	// A request made during the pass left the state requested.
	state = atomic_cmpxchg(&prdev->state, state, PAGE_REPORTING_IDLE);
	if (state == PAGE_REPORTING_REQUESTED)
		queue_delayed_work(system_freezable_wq, &prdev->work, PAGE_REPORTING_DELAY);
}

extern "C" int page_reporting_register(struct page_reporting_dev_info *prdev)
{
	int err = 0;

	mutex_lock(&page_reporting_mutex);
	if (rcu_access_pointer(pr_dev_info)) {
		err = -EBUSY;
		goto out;
	}
	page_reporting_order = prdev->order ? prdev->order : pageblock_order;
	atomic_set(&prdev->state, PAGE_REPORTING_IDLE);
	INIT_DELAYED_WORK(&prdev->work, page_reporting_process);
	// A first pass over all the memory that is free already.
	__page_reporting_request(prdev);
	rcu_assign_pointer(pr_dev_info, prdev);
	if (!page_reporting_enabled) {
		page_reporting_enabled = true;
		pr_info("Free page reporting enabled\n");
	}
out:
	mutex_unlock(&page_reporting_mutex);
	return err;
}

extern "C" void page_reporting_unregister(struct page_reporting_dev_info *prdev)
{
	mutex_lock(&page_reporting_mutex);
	if (rcu_access_pointer(pr_dev_info) == prdev) {
		rcu_assign_pointer(pr_dev_info, (struct page_reporting_dev_info *)nullptr);
		// No free path still holds the device once readers are done.
		synchronize_rcu();
		cancel_delayed_work_sync(&prdev->work);
	}
	mutex_unlock(&page_reporting_mutex);
}
