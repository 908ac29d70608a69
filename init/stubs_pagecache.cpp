// Entry points the page cache and file mappings call whose services are
// not built yet.
#include <orvek/fs.h>
#include <orvek/memfd.h>
#include <orvek/security.h>

extern "C" {
// Sealable shared-memory files: no file carries seals until memfd_create
// exists.
int memfd_file_seals(struct file *file)
{
	(void)file;
	return 0;
}
// Security modules: the capability module has no objection to mapping a
// file; the framework will ask its other modules too.
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	(void)file, (void)prot, (void)flags;
	return 0;
}
}

