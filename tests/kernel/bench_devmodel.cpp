// Cost of registering and removing a class device with a device number:
// its sysfs directory and files, the class and /sys/dev links, the
// devtmpfs node made and removed by the devtmpfs thread, and the uevents.
// Run under "-icount shift=0 -smp 1" (bench/devmodel): figures are guest
// instructions per add/del pair. It prints and never fails.
#include <orvek/cdev.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>

namespace {

constexpr int kRounds = 100;

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

const struct class_ bench_class = {
	.name = "benchdm",
};

} // namespace

KTEST(bench_devmodel, class_device_add_del)
{
	dev_t devt;

	if (class_register(&bench_class) || alloc_chrdev_region(&devt, 0, 1, "benchdm"))
		return;
	u64 start = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++) {
		struct device *dev = device_create(&bench_class, nullptr, devt, nullptr, "benchdm0");

		if (IS_ERR(dev))
			break;
		device_destroy(&bench_class, devt);
	}
	u64 end = rdtsc_ordered();
	pr_info("bench_devmodel: %llu instructions per device_add/device_del pair of a class device\n",
		(unsigned long long)((end - start) / kRounds));
	unregister_chrdev_region(devt, 1);
	class_unregister(&bench_class);
}
