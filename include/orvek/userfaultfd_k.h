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

// ---- faults in registered areas (address spaces) ----
__BEGIN_DECLS
// Hands the fault to the area's userfaultfd handler.
vm_fault_t handle_userfault(struct vm_fault *vmf, unsigned long reason);
__END_DECLS
