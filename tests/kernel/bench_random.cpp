// Cost of random bytes and of zero-filled reads. Run under
// "-icount shift=0 -smp 1" (bench/random), where the time-stamp counter
// advances one per guest instruction, so the figures are instructions per
// operation. It prints and never fails: it is a benchmark, not a test.
#include <orvek/err.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/random.h>
#include <orvek/slab.h>
#include <uapi/orvek/fcntl.h>

static inline u64 bench_rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

template <typename F> static u64 per_round(int rounds, F body)
{
	u64 start = bench_rdtsc_ordered();
	for (int i = 0; i < rounds; i++) {
		body();
		barrier();
	}
	return (bench_rdtsc_ordered() - start) / (u64)rounds;
}

KTEST(bench_random, figures)
{
	const size_t mib = 1 << 20;
	char *buf = (char *)kmalloc(mib, GFP_KERNEL);

	KT_EXPECT(buf != nullptr);
	if (!buf)
		return;

	printk(KERN_INFO "bench_random: get_random_bytes 4 KiB: %llu instructions\n",
	       (unsigned long long)per_round(1000, [&] { get_random_bytes(buf, 4096); }));
	printk(KERN_INFO "bench_random: get_random_u32: %llu instructions\n",
	       (unsigned long long)per_round(100000, [&] { (void)get_random_u32(); }));

	init_mkdir("/brdev", 0755);
	if (init_mount("devtmpfs", "/brdev", "devtmpfs", 0, nullptr) == 0) {
		struct file *ur = filp_open("/brdev/urandom", O_RDONLY, 0);
		// /dev/zero also has a user-pointer read, which kernel reads refuse;
		// /dev/full reads through the same zero-filling iterator read.
		struct file *zero = filp_open("/brdev/full", O_RDONLY, 0);

		if (!IS_ERR(ur)) {
			ssize_t got = 0;
			u64 cost = per_round(1000, [&] {
				loff_t pos = 0;
				got = kernel_read(ur, buf, 4096, &pos);
			});
			printk(KERN_INFO "bench_random: /dev/urandom read 4 KiB: %llu instructions (read %zd bytes)\n",
			       (unsigned long long)cost, got);
			filp_close(ur, nullptr);
		}
		if (!IS_ERR(zero)) {
			ssize_t got = 0;
			u64 cost = per_round(20, [&] {
				loff_t pos = 0;
				got = kernel_read(zero, buf, mib, &pos);
			});
			printk(KERN_INFO "bench_random: zero-fill read 1 MiB: %llu instructions (read %zd bytes)\n",
			       (unsigned long long)cost, got);
			filp_close(zero, nullptr);
		}
	}
	kfree(buf);
}
