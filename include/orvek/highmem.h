// Temporary kernel mappings of pages. Every frame lies in the direct map,
// so a mapping is the page's direct-map address; the atomic form also
// disables preemption and page faults until it is undone, so code between
// the two must not sleep.
#pragma once

#include <orvek/mm_types.h>
#include <orvek/preempt.h>
#include <orvek/string.h>

__BEGIN_DECLS
// The current task's page-fault switch (the task subsystem's): while it is
// raised a user access that faults fails at once instead of sleeping.
void pagefault_disable(void);
void pagefault_enable(void);
bool pagefault_disabled(void);
__END_DECLS

static inline void *kmap_local_page(struct page *page)
{
	return page_address(page);
}

static inline void kunmap_local(const void *addr)
{
	(void)addr;
}

static inline void *kmap(struct page *page)
{
	return page_address(page);
}

static inline void kunmap(struct page *page)
{
	(void)page;
}

static inline void *kmap_atomic(struct page *page)
{
	preempt_disable();
	pagefault_disable();
	return page_address(page);
}

static inline void kunmap_atomic(const void *addr)
{
	(void)addr;
	pagefault_enable();
	preempt_enable();
}

static inline void memcpy_to_page(struct page *page, size_t offset, const void *from, size_t len)
{
	char *to = (char *)kmap_local_page(page);

	memcpy(to + offset, from, len);
	kunmap_local(to);
}

static inline void memzero_page(struct page *page, size_t offset, size_t len)
{
	char *addr = (char *)kmap_local_page(page);

	memset(addr + offset, 0, len);
	kunmap_local(addr);
}

// The contents of a user page copied to another (fork, copy-on-write);
// every page has a direct-map address.
struct vm_area_struct;
static inline void copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr,
				      struct vm_area_struct *vma)
{
	(void)vaddr, (void)vma;
	memcpy(kmap_local_page(to), kmap_local_page(from), PAGE_SIZE);
}
