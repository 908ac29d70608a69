// Doubles of the lower services the terminal code calls in these tests:
// user copies over host memory, sleeping and waking of test threads, a
// tick of 1 ms, and the serial core's port programming, which records the
// rate it was asked for.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <orvek/jiffies.h>
#include <orvek/sched.h>
#include <orvek/serial_core.h>
#include <orvek/uaccess.h>

#include "tty_support.h"

extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (!from)
		return n;
	memcpy(to, from, n);
	return 0;
}

extern "C" unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!to)
		return n;
	memcpy(to, from, n);
	return 0;
}

namespace {
// Per test thread: whether it was woken since it last declared a sleep.
struct sleeper {
	std::mutex m;
	std::condition_variable cv;
	bool woken = true;
};

std::mutex sleepers_lock;
std::map<struct task_struct *, std::unique_ptr<sleeper>> sleepers;

sleeper &sleeper_of(struct task_struct *t)
{
	std::lock_guard<std::mutex> g(sleepers_lock);
	auto &s = sleepers[t];
	if (!s)
		s = std::make_unique<sleeper>();
	return *s;
}
} // namespace

extern "C" void set_current_state(long state)
{
	sleeper &s = sleeper_of(current);
	std::lock_guard<std::mutex> g(s.m);
	s.woken = state == TASK_RUNNING;
}

extern "C" void __set_current_state(long state)
{
	set_current_state(state);
}

extern "C" int wake_up_process(struct task_struct *p)
{
	sleeper &s = sleeper_of(p);
	std::lock_guard<std::mutex> g(s.m);
	s.woken = true;
	s.cv.notify_all();
	return 1;
}

// One tick is a millisecond here; returns the ticks left.
extern "C" long schedule_timeout(long timeout)
{
	sleeper &s = sleeper_of(current);
	std::unique_lock<std::mutex> g(s.m);
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		s.cv.wait(g, [&] { return s.woken; });
		return timeout;
	}
	auto start = std::chrono::steady_clock::now();
	s.cv.wait_for(g, std::chrono::milliseconds(timeout), [&] { return s.woken; });
	long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
										 start)
			     .count();
	return s.woken ? (spent < timeout ? timeout - spent : 1) : 0;
}

extern "C" void get_task_struct(struct task_struct *p)
{
	(void)p;
}

extern "C" void put_task_struct(struct task_struct *p)
{
	(void)p;
}

extern "C" bool need_resched(void)
{
	return false;
}

extern "C" int cond_resched(void)
{
	return 0;
}

extern "C" void udelay(unsigned long usecs)
{
	(void)usecs;
}

int set_options_calls;
int set_options_baud;

extern "C" int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow)
{
	(void)port;
	(void)co;
	(void)parity;
	(void)bits;
	(void)flow;
	set_options_calls++;
	set_options_baud = baud;
	return 0;
}

// No interrupt line is ever probed on the host: the register model has
// no interrupt output.
extern "C" unsigned long probe_irq_on(void)
{
	return 0;
}

extern "C" int probe_irq_off(unsigned long)
{
	return 0;
}

// Only a FourPort board's interrupt control port is reached by port I/O
// outside the register model, and no test probes one.
extern "C" u8 inb(u16)
{
	std::abort();
}

extern "C" void outb(u8, u16)
{
	std::abort();
}

extern "C" void native_io_delay(void)
{
	std::abort();
}
