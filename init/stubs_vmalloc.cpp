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
// User copies (uaccess): no user address space exists yet; nothing is
// copied, the destination is zeroed and every byte is reported as not copied.
unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n) { (void)from; memset(to, 0, n); return n; }
}
