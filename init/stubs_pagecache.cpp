// Entry points the page cache calls whose services are not built yet.
#include <orvek/fs.h>

// Inode timestamps service: access-time updates.
extern "C" void touch_atime(const struct path *path)
{
	(void)path;
}
