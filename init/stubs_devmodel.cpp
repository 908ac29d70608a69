// Placeholders for services the device model calls before their owners
// have built them. Each is deleted when the real one lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kobject.h>
#include <orvek/proc_fs.h>
#include <orvek/textsearch.h>

struct dentry;
struct inode;
struct path;

extern "C" {
// Module loader: every driver is built in, so the owner is always NULL
// and nothing needs pinning.
bool try_module_get(struct module *mod)
{
	return mod == nullptr;
}
// Module loader: no module can be loaded.
int request_module(const char *fmt, ...)
{
	return -ENOENT;
}

// /proc (proc): no proc entry can be made yet.
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data)
{
	return nullptr;
}
// /proc (proc).
void *pde_data(const struct inode *inode)
{
	return nullptr;
}

// The auxiliary and container buses and the CPU, memory and node
// devices (device model, later work): nothing registered yet.
void auxiliary_bus_init(void)
{
}
void cpu_dev_init(void)
{
}
void memory_dev_init(void)
{
}
void node_dev_init(void)
{
}
void container_dev_init(void)
{
}
}
