// Entry points the mapping code calls in services not built yet.
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/perf_event.h>
#include <orvek/uprobes.h>
#include <orvek/mman.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/shmem_fs.h>

extern "C" {
// Security modules: the capability module's answer, which the framework
// will call among its modules.
int security_mmap_addr(unsigned long addr)
{
	if (addr < mmap_min_addr && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	return 0;
}
// Performance events: no event records mappings until they exist.
void perf_event_mmap(struct vm_area_struct *vma)
{
	(void)vma;
}
// User probes: no probe can be registered until they exist.
int uprobe_mmap(struct vm_area_struct *vma)
{
	(void)vma;
	return 0;
}
}
