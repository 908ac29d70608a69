// Page migration as the fault path sees it.
#pragma once

#include <orvek/mm_types.h>

__BEGIN_DECLS
// Waits until the migration behind the entry at address ends.
void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address);
// Moves a misplaced page to node; true when it moved.
bool migrate_misplaced_page(struct page *page, struct vm_area_struct *vma, int node);
__END_DECLS
