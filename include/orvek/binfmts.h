#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);
__END_DECLS
