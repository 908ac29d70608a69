// NUMA balancing: the hinting faults a task takes on its pages.
#pragma once

#include <orvek/compiler.h>

#define TNF_MIGRATED 0x01
#define TNF_NO_GROUP 0x02
#define TNF_SHARED 0x04
#define TNF_FAULT_LOCAL 0x08
#define TNF_MIGRATE_FAIL 0x10

__BEGIN_DECLS
void task_numa_fault(int last_cpupid, int mem_node, int pages, int flags);
__END_DECLS
