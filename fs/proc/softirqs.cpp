// /proc/softirqs: the count of every softirq kind on every CPU.
#include "internal.h"

#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/seq_file.h>

extern "C" {

static int show_softirqs(struct seq_file *p, void *v)
{
	unsigned int cpu;
	int i;

	(void)v;
	seq_puts(p, "                    ");
	for_each_possible_cpu(cpu)
		seq_printf(p, "CPU%-8d", (int)cpu);
	seq_putc(p, '\n');

	for (i = 0; i < NR_SOFTIRQS; i++) {
		seq_printf(p, "%12s:", softirq_to_name[i]);
		for_each_possible_cpu(cpu)
			seq_put_decimal_ull_width(p, " ", kstat_softirqs_cpu((unsigned int)i, (int)cpu), 10);
		seq_putc(p, '\n');
	}
	return 0;
}

static int __init proc_softirqs_init(void)
{
	pde_make_permanent(proc_create_single("softirqs", 0, nullptr, show_softirqs));
	return 0;
}
fs_initcall(proc_softirqs_init);

} // extern "C"
