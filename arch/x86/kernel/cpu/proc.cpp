// The processor descriptions that /proc/cpuinfo shows: one block per
// online processor, from its identification record.
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/topology.h>
#include <arch/tsc.h>
#include <orvek/cpumask.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/seq_file.h>
#include <orvek/string.h>

extern "C" {

// Names of the feature bits by word of x86_capability; bits without a
// name are not listed. Word 1 lists only the bits that are not copies of
// word 0's.
static constexpr const char *const x86_cap_flags[4][32] = {
	// CPUID 1 EDX
	{ "fpu", "vme", "de", "pse", "tsc", "msr", "pae", "mce", "cx8", "apic", nullptr, "sep", "mtrr", "pge",
	  "mca", "cmov", "pat", "pse36", "pn", "clflush", nullptr, "dts", "acpi", "mmx", "fxsr", "sse", "sse2",
	  "ss", "ht", "tm", "ia64", "pbe" },
	// CPUID 0x80000001 EDX
	{ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	  "syscall", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "mp", "nx", nullptr, "mmxext",
	  nullptr, nullptr, "fxsr_opt", "pdpe1gb", "rdtscp", nullptr, "lm", "3dnowext", "3dnow" },
	// CPUID 1 ECX
	{ "pni", "pclmulqdq", "dtes64", "monitor", "ds_cpl", "vmx", "smx", "est", "tm2", "ssse3", "cid", "sdbg",
	  "fma", "cx16", "xtpr", "pdcm", nullptr, "pcid", "dca", "sse4_1", "sse4_2", "x2apic", "movbe", "popcnt",
	  "tsc_deadline_timer", "aes", "xsave", nullptr, "avx", "f16c", "rdrand", "hypervisor" },
	// CPUID 0x80000001 ECX
	{ "lahf_lm", "cmp_legacy", "svm", "extapic", "cr8_legacy", "abm", "sse4a", "misalignsse", "3dnowprefetch",
	  "osvw", "ibs", "xop", "skinit", "wdt", nullptr, "lwp", "fma4", "tce", nullptr, "nodeid_msr", nullptr,
	  "tbm", "topoext", "perfctr_core", "perfctr_nb", nullptr, "bpext", "ptsc", "perfctr_llc", "mwaitx" },
};

// The brand string of CPUID 0x80000002-4 without its leading blanks.
// Not kept in the identification record; every processor of one machine
// reports the same one.
static void cpu_model_name(const struct cpuinfo_x86 *c, char *buf)
{
	u32 *v = (u32 *)buf;
	char *p = buf;

	if (c->extended_cpuid_level < 0x80000004) {
		strscpy(buf, "unknown", 49);
		return;
	}
	for (u32 leaf = 0x80000002; leaf <= 0x80000004; leaf++, v += 4)
		cpuid(leaf, &v[0], &v[1], &v[2], &v[3]);
	buf[48] = 0;
	while (*p == ' ')
		p++;
	if (p != buf)
		memmove(buf, p, strlen(p) + 1);
}

static int show_cpuinfo(struct seq_file *m, void *v)
{
	const struct cpuinfo_x86 *c = (const struct cpuinfo_x86 *)v;
	bool fpu = c->x86_capability[0] & 1;
	char model[49];

	cpu_model_name(c, model);
	seq_printf(m, "processor\t: %u\n", c->cpu_index);
	seq_printf(m, "vendor_id\t: %s\n", c->x86_vendor_id[0] ? c->x86_vendor_id : "unknown");
	seq_printf(m, "cpu family\t: %d\n", c->x86);
	seq_printf(m, "model\t\t: %u\n", c->x86_model);
	seq_printf(m, "model name\t: %s\n", model);
	seq_printf(m, "stepping\t: %d\n", c->x86_stepping);
	if (tsc_khz)
		seq_printf(m, "cpu MHz\t\t: %u.%03u\n", tsc_khz / 1000, tsc_khz % 1000);
	seq_printf(m, "physical id\t: %d\n", c->phys_proc_id);
	seq_printf(m, "core id\t\t: %d\n", c->cpu_core_id);
	seq_printf(m, "cpu cores\t: %d\n", c->booted_cores);
	seq_printf(m, "apicid\t\t: %d\n", c->apicid);
	seq_printf(m, "initial apicid\t: %d\n", c->initial_apicid);
	seq_printf(m, "fpu\t\t: %s\nfpu_exception\t: %s\n", fpu ? "yes" : "no", fpu ? "yes" : "no");
	seq_printf(m, "cpuid level\t: %d\n", c->cpuid_level);
	seq_puts(m, "wp\t\t: yes\n");
	seq_puts(m, "flags\t\t:");
	for (unsigned int w = 0; w < 4; w++)
		for (unsigned int b = 0; b < 32; b++)
			if ((c->x86_capability[w] & (1U << b)) && x86_cap_flags[w][b])
				seq_printf(m, " %s", x86_cap_flags[w][b]);
	seq_putc(m, '\n');
	seq_printf(m, "bogomips\t: %lu.%02lu\n", c->loops_per_jiffy / (500000 / HZ),
		   (c->loops_per_jiffy / (5000 / HZ)) % 100);
	seq_printf(m, "address sizes\t: %u bits physical, %u bits virtual\n", c->x86_phys_bits, c->x86_virt_bits);
	seq_puts(m, "power management:\n\n");
	return 0;
}

static void *c_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	*pos = (loff_t)cpumask_next((int)*pos - 1, cpu_online_mask);
	if ((unsigned int)*pos < nr_cpu_ids)
		return &per_cpu(cpu_info, (unsigned int)*pos);
	return nullptr;
}

static void *c_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)v;
	++*pos;
	return c_start(m, pos);
}

static void c_stop(struct seq_file *m, void *v)
{
	(void)m, (void)v;
}

const struct seq_operations cpuinfo_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_cpuinfo,
};

} // extern "C"
