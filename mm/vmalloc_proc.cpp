// /proc/vmallocinfo: every busy vmalloc area, then the lazily freed ones
// not yet purged. A reader holds vmap_purge_lock and vmap_area_lock for
// one chunk of output, so no purge or busy-tree change runs meanwhile.
#include <orvek/init.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/nodemask.h>
#include <orvek/proc_fs.h>
#include <orvek/seq_buf.h>
#include <orvek/seq_file.h>
#include <orvek/spinlock.h>
#include <orvek/vmalloc.h>

#include "vmalloc_internal.h"

static void *s_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	mutex_lock(&vmap_purge_lock);
	spin_lock(&vmap_area_lock);
	return seq_list_start(&vmap_area_list, *pos);
}

static void *s_next(struct seq_file *m, void *p, loff_t *pos)
{
	(void)m;
	return seq_list_next(p, &vmap_area_list, pos);
}

static void s_stop(struct seq_file *m, void *p)
{
	(void)m, (void)p;
	spin_unlock(&vmap_area_lock);
	mutex_unlock(&vmap_purge_lock);
}

// The area's text goes straight into the sequence buffer; a line that does
// not fit marks it overflowed, so the sequence layer retries with a
// larger one.
static int s_show(struct seq_file *m, void *p)
{
	struct vmap_area *va = list_entry((struct list_head *)p, struct vmap_area, list);
	struct seq_buf sb;

	seq_buf_init(&sb, m->buf + m->count, (unsigned int)(m->size - m->count));
	vmallocinfo_show_area(&sb, va, (unsigned int *)m->private_);
	if (seq_buf_has_overflowed(&sb))
		m->count = m->size;
	else
		m->count += seq_buf_used(&sb);
	return 0;
}

static const struct seq_operations vmalloc_op = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

static int __init proc_vmalloc_init(void)
{
	proc_create_seq_private("vmallocinfo", 0400, nullptr, &vmalloc_op, nr_node_ids * sizeof(unsigned int),
				nullptr);
	return 0;
}
device_initcall(proc_vmalloc_init);
