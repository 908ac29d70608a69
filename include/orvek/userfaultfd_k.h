// userfaultfd as the memory-management code sees it: the area's
// write-protect tracking and the entries it marks.
#pragma once

#include <orvek/mm.h>

struct userfaultfd_ctx;

static inline bool userfaultfd_wp(struct vm_area_struct *vma)
{
	return vma->vm_flags & VM_UFFD_WP;
}

static inline bool userfaultfd_pte_wp(struct vm_area_struct *vma, pte_t pte)
{
	return userfaultfd_wp(vma) && pte_uffd_wp(pte);
}

struct list_head;
__BEGIN_DECLS
// Fork: the child area's userfaultfd context (dropped unless the context
// asked to follow forks), and the events sent once the copy is done.
int dup_userfaultfd(struct vm_area_struct *vma, struct list_head *fcs);
void dup_userfaultfd_complete(struct list_head *fcs);
__END_DECLS
