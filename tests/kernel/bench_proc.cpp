// Cost of the pseudo file systems' hot paths: a read of a sysfs attribute
// (/sys/class/tty/ttyS0/dev, its text built again each time) and a name
// lookup in a kernfs directory of 10,000 nodes. Run under "-icount
// shift=0 -smp 1" (bench/proc), where the time-stamp counter advances one
// per guest instruction, so the figures are instructions per operation.
// It prints and never fails.
#include <orvek/err.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/kernfs.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <uapi/orvek/fcntl.h>

namespace {

constexpr int kReads = 500;
constexpr int kNodes = 10000;
constexpr int kLookups = 5000;

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

char text[4096];

// Instructions per read of the whole file from its start, or 0.
u64 per_read(const char *path)
{
	struct file *f = filp_open(path, O_RDONLY, 0);
	u64 start, end;

	if (IS_ERR(f))
		return 0;
	start = rdtsc_ordered();
	for (int i = 0; i < kReads; i++) {
		loff_t pos = 0;

		if (kernel_read(f, text, sizeof(text), &pos) <= 0)
			break;
	}
	end = rdtsc_ordered();
	filp_close(f, nullptr);
	return (end - start) / kReads;
}

} // namespace

KTEST(bench_proc, sysfs_attribute_read)
{
	int err = init_mkdir("/bench_sys", 0755);

	if ((err && err != -EEXIST) || init_mount("sysfs", "/bench_sys", "sysfs", 0, nullptr))
		return;
	pr_info("bench_proc: %llu instructions per read of a sysfs attribute\n",
		(unsigned long long)per_read("/bench_sys/class/tty/ttyS0/dev"));
	init_umount("/bench_sys", UMF_DETACH);
}

KTEST(bench_proc, kernfs_lookup_among_10000)
{
	struct kernfs_root *root = kernfs_create_root(nullptr, 0, nullptr);
	struct kernfs_node *dir;
	char name[16];
	u64 start, end;

	if (IS_ERR(root))
		return;
	dir = kernfs_root_to_node(root);
	for (int i = 0; i < kNodes; i++) {
		snprintf(name, sizeof(name), "node%d", i);
		if (IS_ERR(kernfs_create_dir(dir, name, 0755, nullptr)))
			break;
	}
	start = rdtsc_ordered();
	for (int i = 0; i < kLookups; i++) {
		snprintf(name, sizeof(name), "node%d", (i * 7919) % kNodes);
		struct kernfs_node *kn = kernfs_find_and_get(dir, name);

		if (!kn)
			break;
		kernfs_put(kn);
	}
	end = rdtsc_ordered();
	pr_info("bench_proc: %llu instructions per lookup in a kernfs directory of %d nodes\n",
		(unsigned long long)((end - start) / kLookups), kNodes);
	kernfs_destroy_root(root);
}
