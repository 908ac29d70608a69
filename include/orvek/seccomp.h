#pragma once

#include <orvek/compiler.h>

struct seccomp_data;

__BEGIN_DECLS
// 0 to run the system call, -1 to skip it.
int __secure_computing(const struct seccomp_data *sd);
__END_DECLS
