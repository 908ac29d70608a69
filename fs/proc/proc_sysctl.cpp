// Entry points of the /proc/sys service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/sysctl.h>

// Empty until the /proc/sys service is built.
extern "C" void do_sysctl_args(void)
{
}

// Empty until the /proc/sys service is built.
extern "C" bool sysctl_is_alias(char *param)
{
	return false;
}

// Empty until the /proc/sys service is built: nothing is registered yet.
extern "C" struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	return nullptr;
}

// Temporary until the /proc/sys tree is built in this file: no sysctl
// directory exists yet.
extern "C" int proc_sys_init(void)
{
	return 0;
}

struct ctl_table_header;
struct inode;
extern "C" void proc_sys_evict_inode(struct inode *inode, struct ctl_table_header *head)
{
	(void)inode, (void)head;
}
