// Stand-ins for the services the kernel log's files call that the shared
// host stand-in does not provide.
#include <atomic>
#include <cstring>

#include "printk_test.h"

#include <orvek/moduleparam.h>
#include <orvek/ratelimit.h>
#include <orvek/sysctl.h>
#include <orvek/wait.h>

std::atomic<u64> printk_test::clock_ns{0};
std::function<void()> printk_test::on_copy_to_user;
bool printk_test::capable_result = true;
std::function<void()> printk_test::on_clock;

extern "C" {
u64 local_clock(void)
{
	if (printk_test::on_clock)
		printk_test::on_clock();
	return printk_test::clock_ns.load();
}

int minimum_console_loglevel = CONSOLE_LOGLEVEL_MIN;
int default_console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
struct wait_queue_head log_wait;

bool capable(int cap)
{
	(void)cap;
	return printk_test::capable_result;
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

// The sysctl value handlers: only what the log's own handlers lean on.
extern "C" {
struct ratelimit_state printk_ratelimit_state;
int printk_delay_msec;
const int sysctl_vals[] = {0, 1, 2, 3, 4, 100, 200, 1000, 3000, 2147483647, 65535, -1};

// Writes copy the text up to a newline, as the real string handler does.
int proc_dostring(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	(void)ppos;
	if (!write)
		return 0;
	const char *in = (const char *)buffer;
	char *out = (char *)table->data;
	size_t n = 0;
	while (n < *lenp && n + 1 < (size_t)table->maxlen && in[n] && in[n] != '\n') {
		out[n] = in[n];
		n++;
	}
	out[n] = 0;
	return 0;
}

int proc_dointvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	(void)table;
	(void)write;
	(void)buffer;
	(void)lenp;
	(void)ppos;
	return 0;
}

int proc_dointvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

int proc_dointvec_jiffies(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	(void)path;
	(void)table;
	return nullptr;
}
} // extern "C"
