// The dentry cache.
#include <orvek/dcache.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_struct.h>
#include <orvek/lockref.h>
#include <orvek/string.h>

#include "internal.h"

const struct qstr slash_name = QSTR_INIT("/", 1);
const struct qstr dotdot_name = QSTR_INIT("..", 2);
const struct qstr empty_name = QSTR_INIT("", 0);

struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}

// Compares ct (count bytes, the looked-up name) with cs (a dentry's
// name). Whole words are loaded only while at least eight bytes of both
// names remain; the tail is compared byte by byte, so neither name is
// read past its end.
int dentry_string_cmp(const unsigned char *cs, const unsigned char *ct, unsigned tcount)
{
	while (tcount >= 8) {
		u64 a, b;

		__builtin_memcpy(&a, cs, 8);
		__builtin_memcpy(&b, ct, 8);
		if (a != b)
			return 1;
		cs += 8;
		ct += 8;
		tcount -= 8;
	}
	while (tcount) {
		if (*cs != *ct)
			return 1;
		cs++;
		ct++;
		tcount--;
	}
	return 0;
}

extern "C" void vfs_caches_init_early(void)
{
}

extern "C" void vfs_caches_init(void)
{
	files_init();
	files_maxfiles_init();
}
