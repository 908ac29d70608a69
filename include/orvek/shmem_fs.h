// shmem: the files of tmpfs and the kernel's shared memory.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct address_space;
struct address_space_operations;

__BEGIN_DECLS
extern const struct address_space_operations shmem_aops;
bool shmem_mapping(struct address_space *mapping);
__END_DECLS
