// /proc/stat: CPU times, interrupt and softirq counts and the scheduler's
// totals since boot. Per-CPU counters are summed without a common lock
// and may move while they are read.
#include "internal.h"

#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/jiffies.h>
#include <orvek/kernel_stat.h>
#include <orvek/percpu.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/timekeeping.h>
#include <arch/irq.h>

extern "C" {

// Idle and iowait come from the CPU-time counters: the tick layer keeps
// no separate idle clock here.
static u64 get_idle_time(int cpu)
{
	return per_cpu(kernel_cpustat, cpu).cpustat[CPUTIME_IDLE];
}

static u64 get_iowait_time(int cpu)
{
	return per_cpu(kernel_cpustat, cpu).cpustat[CPUTIME_IOWAIT];
}

static u64 cpu_irqs_sum(int cpu)
{
	u64 sum = 0;

	for (int irq = 0; irq < nr_irqs; irq++)
		sum += kstat_irqs_cpu((unsigned int)irq, cpu);
	return sum;
}

static void show_irq_gap(struct seq_file *p, unsigned int gap)
{
	static const char zeros[] = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";

	while (gap > 0) {
		unsigned int inc = min_t(unsigned int, gap, ARRAY_SIZE(zeros) / 2);

		seq_write(p, zeros, 2 * inc);
		gap -= inc;
	}
}

static void show_all_irqs(struct seq_file *p)
{
	unsigned int i, next = 0;

	for (i = 0; i < (unsigned int)nr_irqs; i++) {
		unsigned int n = kstat_irqs_usr(i);

		// An inactive number counts 0; runs of them come in one write.
		if (!n)
			continue;
		show_irq_gap(p, i - next);
		seq_put_decimal_ull(p, " ", n);
		next = i + 1;
	}
	show_irq_gap(p, (unsigned int)nr_irqs - next);
}

static void put_cpu_times(struct seq_file *p, const u64 *v)
{
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_USER]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_NICE]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_SYSTEM]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_IDLE]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_IOWAIT]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_IRQ]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_SOFTIRQ]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_STEAL]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_GUEST]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(v[CPUTIME_GUEST_NICE]));
	seq_putc(p, '\n');
}

static void cpu_times(int cpu, u64 *v)
{
	const u64 *c = per_cpu(kernel_cpustat, cpu).cpustat;

	for (int i = 0; i < NR_STATS; i++)
		v[i] = c[i];
	v[CPUTIME_IDLE] = get_idle_time(cpu);
	v[CPUTIME_IOWAIT] = get_iowait_time(cpu);
}

static int show_stat(struct seq_file *p, void *v)
{
	u64 sum[NR_STATS] = {}, times[NR_STATS];
	u64 irq_sum = 0, sum_softirq = 0;
	unsigned int per_softirq_sums[NR_SOFTIRQS] = {0};
	struct timespec64 now, uptime, boottime;
	unsigned int i;
	int j;

	(void)v;
	// Real time at boot (no time namespaces: no offset).
	ktime_get_real_ts64(&now);
	ktime_get_boottime_ts64(&uptime);
	boottime = timespec64_sub(now, uptime);

	for_each_possible_cpu(i) {
		cpu_times((int)i, times);
		for (j = 0; j < NR_STATS; j++)
			sum[j] += times[j];
		irq_sum += cpu_irqs_sum((int)i);
		irq_sum += arch_irq_stat_cpu((unsigned int)i);

		for (j = 0; j < NR_SOFTIRQS; j++) {
			unsigned int softirq_stat = kstat_softirqs_cpu((unsigned int)j, (int)i);

			per_softirq_sums[j] += softirq_stat;
			sum_softirq += softirq_stat;
		}
	}
	irq_sum += arch_irq_stat();

	seq_puts(p, "cpu ");
	put_cpu_times(p, sum);

	for_each_online_cpu(i) {
		cpu_times((int)i, times);
		seq_printf(p, "cpu%u", i);
		put_cpu_times(p, times);
	}
	seq_put_decimal_ull(p, "intr ", irq_sum);

	show_all_irqs(p);

	seq_printf(p, "\nctxt %llu\nbtime %llu\nprocesses %lu\nprocs_running %u\nprocs_blocked %u\n",
		   (unsigned long long)nr_context_switches(), (unsigned long long)boottime.tv_sec, total_forks,
		   nr_running(), nr_iowait());

	seq_put_decimal_ull(p, "softirq ", sum_softirq);
	for (j = 0; j < NR_SOFTIRQS; j++)
		seq_put_decimal_ull(p, " ", per_softirq_sums[j]);
	seq_putc(p, '\n');
	return 0;
}

static int stat_open(struct inode *inode, struct file *file)
{
	unsigned int size = 1024 + 128 * num_online_cpus();

	(void)inode;
	// Each interrupt number takes at least two bytes (" 0").
	size += 2 * (unsigned int)nr_irqs;
	return single_open_size(file, show_stat, nullptr, size);
}

static const struct proc_ops stat_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = stat_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int __init proc_stat_init(void)
{
	proc_create("stat", 0, nullptr, &stat_proc_ops);
	return 0;
}
fs_initcall(proc_stat_init);

} // extern "C"
