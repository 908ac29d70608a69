// shmem: the files of tmpfs and the kernel's shared memory, and the parts
// the mapping code calls.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct address_space;
struct address_space_operations;
struct file;
struct vm_area_struct;

__BEGIN_DECLS
extern const struct address_space_operations shmem_aops;
bool shmem_mapping(struct address_space *mapping);
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags);
// Backs a shared anonymous area with a shared-memory object: 0 or an error.
int shmem_zero_setup(struct vm_area_struct *vma);
__END_DECLS
