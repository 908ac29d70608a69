// Empty placeholders for entry points of services that other engineers
// are building; each is deleted when the real one merges.
#include <orvek/mm_types.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/workqueue.h>

extern "C" {
// Workqueues (tasks): no worker runs yet; the deferred work is not queued.
struct workqueue_struct *system_unbound_wq;
// HugeTLB pages (hugetlb): none exist before that service.
bool PageHuge(const struct page *page) { (void)page; return false; }
// HugeTLB pages (hugetlb).
bool PageHeadHuge(const struct page *page) { (void)page; return false; }
}
