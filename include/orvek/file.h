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

// ---- file paths and swap files (address spaces) ----
__BEGIN_DECLS
// The path of file in buf, or an error pointer.
char *file_path(struct file *file, char *buf, int buflen);
// Whether file is an active swap file.
bool file_is_active_swapfile(struct file *file);
__END_DECLS

// ---- descriptor lookup (process calls) ----
__BEGIN_DECLS
// The open file of descriptor fd of the caller, with a reference; null
// when fd is not open.
struct file *fget(unsigned int fd);
__END_DECLS
