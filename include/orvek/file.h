#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void flush_delayed_fput(void);
__END_DECLS

struct file;

__BEGIN_DECLS
void fput(struct file *file);
__END_DECLS
