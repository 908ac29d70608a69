// Descriptor tables: small integers of a task mapped to open files.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>

struct file;
struct task_struct;

#define NR_OPEN_DEFAULT 64

// One generation of a table. Replaced, never resized; freed after a grace
// period unless it is the one embedded in files_struct.
struct fdtable {
	unsigned int max_fds;		// a multiple of 64
	struct file **fd;		// RCU-published slots
	unsigned long *close_on_exec;
	unsigned long *open_fds;	// reserved or installed
	unsigned long *full_fds_bits;	// one bit per all-ones word of open_fds
	struct callback_head rcu;
};

struct files_struct {
	atomic_t count;				// tasks sharing the table
	bool resize_in_progress;		// under file_lock; read by fd_install
	wait_queue_head_t resize_wait;
	struct fdtable *fdt;			// RCU-published
	struct fdtable fdtab;
	spinlock_t file_lock;
	unsigned int next_fd;			// under file_lock
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	struct file *fd_array[NR_OPEN_DEFAULT];
};

// Range of descriptors about to be closed, for dup_fd.
struct fd_range {
	unsigned int from, to;
};

__BEGIN_DECLS
extern unsigned int sysctl_nr_open;
extern unsigned int sysctl_nr_open_min;
extern unsigned int sysctl_nr_open_max;
extern struct files_struct init_files;

int alloc_fd(unsigned start, unsigned end, unsigned flags);
int __get_unused_fd_flags(unsigned flags, unsigned long nofile);
int expand_files(struct files_struct *files, unsigned int nr);
struct files_struct *dup_fd(struct files_struct *oldf, struct fd_range *punch_hole);
void put_files_struct(struct files_struct *files);
void exit_files(struct task_struct *tsk);
void do_close_on_exec(struct files_struct *files);
struct file *__close_fd_get_file(unsigned int fd);
struct file *close_fd_get_file(unsigned int fd);
int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);
int iterate_fd(struct files_struct *files, unsigned n, int (*f)(const void *p, struct file *file, unsigned fd),
	       const void *p);
struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd);
struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *fd);
struct file *fget_task(struct task_struct *task, unsigned int fd);
int copy_files(unsigned long clone_flags, struct task_struct *tsk);
void files_struct_cache_init(void);
__END_DECLS

#include <uapi/orvek/close_range.h>
