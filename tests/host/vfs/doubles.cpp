// Doubles of the services the descriptor table and the name code call:
// files are plain counted objects, closing drops the count.
#include <atomic>
#include <cstddef>

#include "kernel_names.h"

#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/types.h>

#include "vfs_doubles.h"

std::atomic<long> closes{0};

extern "C" {
struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}
void fput(struct file *f)
{
	atomic_long_dec(&f->f_count);
}
int filp_close(struct file *f, void *)
{
	closes++;
	fput(f);
	return 0;
}
int security_file_receive(struct file *)
{
	return 0;
}
void __receive_sock(struct file *)
{
}
unsigned long task_rlimit(const struct task_struct *, unsigned int)
{
	return 1 << 20;
}
int __cond_resched(void)
{
	return 0;
}
int cond_resched(void)
{
	return 0;
}
}

extern "C" unsigned long _copy_to_user(void *to, const void *from, unsigned long n)
{
	__builtin_memcpy(to, from, n);
	return 0;
}
