// Terminal numbers: each instance numbers its terminals from 0, and one
// count over all instances keeps a reserve that only instances of the
// initial mount namespace may use.
#include "devpts.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/sysctl.h>

#define NR_UNIX98_PTY_DEFAULT 4096
#define NR_UNIX98_PTY_RESERVE 1024

// Changed only atomically: instances race for the limit without a lock,
// and an increment that overshoots is undone.
constinit atomic_t pty_count = ATOMIC_INIT(0);
int pty_limit = NR_UNIX98_PTY_DEFAULT;	// sysctl kernel.pty.max
int pty_reserve = NR_UNIX98_PTY_RESERVE; // sysctl kernel.pty.reserve

struct ctl_table pty_table[] = {
	{ .procname = "max", .data = &pty_limit, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_INT_MAX },
	{ .procname = "reserve", .data = &pty_reserve, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_INT_MAX },
	{ .procname = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_dointvec },
	{},
};

extern "C" int devpts_new_index(struct pts_fs_info *fsi)
{
	int index = -ENOSPC;

	if (atomic_inc_return(&pty_count) >= (pty_limit - (fsi->mount_opts.reserve ? 0 : pty_reserve)))
		goto out;

	// An instance mounted with max=0 gets no terminal at all: the
	// allocator would read a maximum of -1 as no limit.
	if (fsi->mount_opts.max <= 0)
		goto out;

	index = ida_alloc_max(&fsi->allocated_ptys, static_cast<unsigned int>(fsi->mount_opts.max - 1), GFP_KERNEL);
out:
	if (index < 0)
		atomic_dec(&pty_count);
	return index;
}

extern "C" void devpts_kill_index(struct pts_fs_info *fsi, int idx)
{
	ida_free(&fsi->allocated_ptys, static_cast<unsigned int>(idx));
	atomic_dec(&pty_count);
}
