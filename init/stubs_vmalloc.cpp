// Entry points of services that are not built yet, as the vmalloc code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <orvek/mm_types.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/workqueue.h>

extern "C" {
// HugeTLB pages (hugetlb): none exist before that service.
bool PageHuge(const struct page *page) { (void)page; return false; }
// HugeTLB pages (hugetlb).
bool PageHeadHuge(const struct page *page) { (void)page; return false; }
}
