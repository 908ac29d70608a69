// Address-space references held by tasks.
#pragma once

#include <orvek/compiler.h>

struct mm_struct;

__BEGIN_DECLS
// A user reference (mm_users): the address space stays mapped.
void mmget(struct mm_struct *mm);
void mmput(struct mm_struct *mm);
__END_DECLS
