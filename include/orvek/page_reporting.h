// Free page reporting: one registered device (a balloon-type driver of a
// virtual machine) is handed batches of large free blocks, taken off the
// free lists for the duration of its report call, so that the host can
// reclaim the memory behind them.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/scatterlist.h>
#include <orvek/workqueue.h>

// Blocks per report call.
#define PAGE_REPORTING_CAPACITY 32

struct page_reporting_dev_info {
	// Reports nents blocks; 0, or a negative error that puts them back
	// unmarked.
	int (*report)(struct page_reporting_dev_info *prdev, struct scatterlist *sg, unsigned int nents);
	struct delayed_work work;
	atomic_t state;
	unsigned int order; // smallest order reported; 0: the pageblock order
};

__BEGIN_DECLS
int page_reporting_register(struct page_reporting_dev_info *prdev);
void page_reporting_unregister(struct page_reporting_dev_info *prdev);
__END_DECLS
