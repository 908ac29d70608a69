// Committed-memory accounting and the overcommit policy.
#pragma once

#include <orvek/compiler.h>
#include <orvek/percpu_counter.h>

#define OVERCOMMIT_GUESS 0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER 2

struct mm_struct;

__BEGIN_DECLS
extern int sysctl_overcommit_memory;    // written by the vm sysctls
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern struct percpu_counter vm_committed_as;
extern int vm_committed_as_batch;

// 0 when pages more may be committed (and are charged), else -ENOMEM.
int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
unsigned long vm_commit_limit(void);
unsigned long vm_memory_committed(void);
// Folds the per-CPU parts of vm_committed_as into its total.
void sync_overcommit_as(void);
__END_DECLS
