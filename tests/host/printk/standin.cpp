// Stand-ins for the services the kernel log's files call that the shared
// host stand-in does not provide.
#include <atomic>
#include <cstring>

#include "printk_test.h"

#include <orvek/moduleparam.h>
#include <orvek/wait.h>

std::atomic<u64> printk_test::clock_ns{0};
std::function<void()> printk_test::on_copy_to_user;

extern "C" {
u64 local_clock(void)
{
	return printk_test::clock_ns.load();
}

int minimum_console_loglevel = CONSOLE_LOGLEVEL_MIN;
int default_console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
struct wait_queue_head log_wait;

bool capable(int cap)
{
	(void)cap;
	return true;
}

unsigned long raw_copy_to_user(void *to, const void *from, unsigned long n)
{
	if (printk_test::on_copy_to_user) {
		auto hook = std::move(printk_test::on_copy_to_user);
		printk_test::on_copy_to_user = nullptr;
		hook();
	}
	memcpy(to, from, n);
	return 0;
}

unsigned long raw_copy_from_user(void *to, const void *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

const struct kernel_param_ops param_ops_bool = {};
} // extern "C"

extern "C" {
// Every CPU of the host stand-in is possible.
unsigned long __cpu_possible_mask[1] = {0xff};
void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	(void)ptr;
	(void)n;
	(void)to_user;
}
} // extern "C"
