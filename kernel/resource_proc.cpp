// The /proc/iomem and /proc/ioports listings of the resource trees.
#include <orvek/capability.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/ioport.h>
#include <orvek/proc_fs.h>
#include <orvek/security.h>
#include <orvek/seq_file.h>
#include <orvek/user_namespace.h>

#include "resource_internal.h"

// The walk holds the read lock from r_start to r_stop; the root is the
// file's data.
extern "C" void *r_start(struct seq_file *m, loff_t *pos) __acquires(resource_lock)
{
	struct resource *root = (struct resource *)pde_data(m->file->f_inode);
	struct resource *p;
	loff_t l = *pos;

	read_lock(&resource_lock);
	for (p = root->child; p && l-- > 0; p = next_resource(p, false))
		;
	return p;
}

extern "C" void *r_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(*pos)++;
	return (void *)next_resource((struct resource *)v, false);
}

extern "C" void r_stop(struct seq_file *m, void *v) __releases(resource_lock)
{
	(void)m;
	(void)v;
	read_unlock(&resource_lock);
}

extern "C" int r_show(struct seq_file *m, void *v)
{
	struct resource *root = (struct resource *)pde_data(m->file->f_inode);
	struct resource *r = (struct resource *)v, *p;
	unsigned long long start, end;
	int width = root->end < 0x10000 ? 4 : 8;
	int depth;

	for (depth = 0, p = r; depth < 5; depth++, p = p->parent)
		if (p->parent == root)
			break;
	// The opener's credentials decide, not the reader's.
	if (security_capable(m->file->f_cred, &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE) == 0) {
		start = r->start;
		end = r->end;
	} else {
		start = end = 0;
	}
	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, start, width, end,
		   r->name ? r->name : "<BAD>");
	return 0;
}

static const struct seq_operations resource_op = {
	.start = r_start,
	.stop = r_stop,
	.next = r_next,
	.show = r_show,
};

static int ioresources_init(void)
{
	proc_create_seq_data("ioports", 0, nullptr, &resource_op, &ioport_resource);
	proc_create_seq_data("iomem", 0, nullptr, &resource_op, &iomem_resource);
	return 0;
}
device_initcall(ioresources_init);

