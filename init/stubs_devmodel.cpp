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
