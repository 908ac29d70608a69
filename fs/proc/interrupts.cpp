// /proc/interrupts: one position per interrupt number and one more for
// the architecture's summary rows; the interrupt core writes each line.
#include "internal.h"

#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/seq_file.h>

extern "C" {

static void *int_seq_start(struct seq_file *f, loff_t *pos)
{
	(void)f;
	return *pos <= nr_irqs ? pos : nullptr;
}

static void *int_seq_next(struct seq_file *f, void *v, loff_t *pos)
{
	(void)f, (void)v;
	(*pos)++;
	if (*pos > nr_irqs)
		return nullptr;
	return pos;
}

static void int_seq_stop(struct seq_file *f, void *v)
{
	(void)f, (void)v;
}

static const struct seq_operations int_seq_ops = {
	.start = int_seq_start,
	.stop = int_seq_stop,
	.next = int_seq_next,
	.show = show_interrupts,
};

static int __init proc_interrupts_init(void)
{
	proc_create_seq("interrupts", 0, nullptr, &int_seq_ops);
	return 0;
}
fs_initcall(proc_interrupts_init);

} // extern "C"
