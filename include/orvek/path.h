// References on a position in the name space.
#pragma once

#include <orvek/compiler.h>
#include <orvek/fs.h>

__BEGIN_DECLS
void path_get(const struct path *path);
void path_put(const struct path *path);
__END_DECLS

static inline bool path_equal(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}
