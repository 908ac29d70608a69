#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


struct proc_dir_entry;
struct seq_operations;
struct inode;

__BEGIN_DECLS
void proc_root_init(void);
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data);
void *pde_data(const struct inode *inode);
__END_DECLS

#define proc_create_seq_data(name, mode, parent, ops, data) \
	proc_create_seq_private(name, mode, parent, ops, 0, data)
