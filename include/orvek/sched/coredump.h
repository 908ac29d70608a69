// Dumpability of an address space: whether a core dump may be written and
// who may trace the task.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct mm_struct;

#define SUID_DUMP_DISABLE 0
#define SUID_DUMP_USER 1
#define SUID_DUMP_ROOT 2

__BEGIN_DECLS
// The fs.suid_dumpable setting: what a task becomes after an identity
// change.
extern int suid_dumpable;
// Warns when the dump settings would write set-user-ID dumps unsafely.
void validate_coredump_safety(void);
void set_dumpable(struct mm_struct *mm, int value);
// mm's dumpable mode (SUID_DUMP_*).
int get_dumpable(struct mm_struct *mm);
__END_DECLS
