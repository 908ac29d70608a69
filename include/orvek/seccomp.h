#pragma once

#include <orvek/compiler.h>
#include <orvek/uaccess.h>

struct seccomp_data;

__BEGIN_DECLS
// 0 to run the system call, -1 to skip it.
int __secure_computing(const struct seccomp_data *sd);
// The caller's seccomp mode, and the change of it (prctl).
long prctl_get_seccomp(void);
long prctl_set_seccomp(unsigned long seccomp_mode, void __user *filter);
__END_DECLS
