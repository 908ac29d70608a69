// Copying struct sched_attr across the user boundary.
#pragma once

#include <orvek/compiler.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/sched.h>

__BEGIN_DECLS
// Reads the caller's record by its own size field: a shorter record is
// zero-extended, a longer one must be zero beyond the known size (else
// -E2BIG with the known size written back into the user's size field).
int sched_copy_attr(struct sched_attr __user *uattr, struct sched_attr *attr);
// Writes min(usize, known size) bytes, with size telling how many.
int sched_attr_copy_to_user(struct sched_attr __user *uattr, struct sched_attr *kattr, unsigned int usize);
__END_DECLS
