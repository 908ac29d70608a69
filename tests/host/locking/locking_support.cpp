// Test-only lower layer for the lock tests; never linked into the kernel.
// It stands in for the scheduler core's preemption count, the interrupt
// flag, per-CPU areas and the kernel log, so that the real lock code runs
// unchanged on host threads.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "locking_support.h"

#include <arch/setup.h>
#include <orvek/config.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/smp.h>

extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];
struct cpuinfo_x86 boot_cpu_data;
int console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
}

#define HOST_CPUS 16

namespace {
std::atomic<unsigned int> next_cpu{0};
thread_local int this_cpu = -1;
thread_local int preempt_counter;
thread_local unsigned long irq_flags = X86_EFLAGS_IF;
std::mutex log_lock;
std::string log_text;
} // namespace

void lt::set_cpu(unsigned int cpu)
{
	this_cpu = (int)(cpu % HOST_CPUS);
}

std::string lt::log()
{
	std::lock_guard<std::mutex> g(log_lock);
	return log_text;
}

void lt::log_clear()
{
	std::lock_guard<std::mutex> g(log_lock);
	log_text.clear();
}

bool lt::wait_until(const std::function<bool()> &pred)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::yield();
	}
	return true;
}

extern "C" unsigned int raw_smp_processor_id(void)
{
	if (this_cpu < 0)
		this_cpu = (int)(next_cpu.fetch_add(1) % HOST_CPUS);
	return (unsigned int)this_cpu;
}

extern "C" unsigned long arch_local_save_flags(void)
{
	return irq_flags;
}
extern "C" void arch_local_irq_disable(void)
{
	irq_flags &= ~X86_EFLAGS_IF;
}
extern "C" void arch_local_irq_enable(void)
{
	irq_flags |= X86_EFLAGS_IF;
}
extern "C" void arch_local_irq_restore(unsigned long flags)
{
	irq_flags = (irq_flags & ~X86_EFLAGS_IF) | (flags & X86_EFLAGS_IF);
}

extern "C" int preempt_count(void)
{
	return preempt_counter;
}
extern "C" void preempt_count_add(int val)
{
	preempt_counter += val;
}
extern "C" void preempt_count_sub(int val)
{
	preempt_counter -= val;
}
extern "C" void preempt_schedule(void)
{
}
extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_counter -= (int)cnt;
}

// Per-CPU areas: one copy of the per-CPU section per host CPU.
extern "C" char __start_orvek_percpu[] __attribute__((weak));
extern "C" char __stop_orvek_percpu[] __attribute__((weak));

__attribute__((constructor)) static void percpu_setup()
{
	size_t size = __start_orvek_percpu ? (size_t)(__stop_orvek_percpu - __start_orvek_percpu) : 0;
	size_t unit = (size + 4095) & ~(size_t)4095;
	if (!unit)
		return;
	char *base = (char *)mmap(nullptr, unit * HOST_CPUS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (base == MAP_FAILED)
		abort();
	for (unsigned int cpu = 0; cpu < HOST_CPUS; cpu++) {
		memcpy(base + cpu * unit, __start_orvek_percpu, size);
		__per_cpu_offset[cpu] = (unsigned long)(base + cpu * unit - __start_orvek_percpu);
	}
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	const char *text = buf;
	while (text[0] == KERN_SOH_ASCII && text[1])
		text += 2;
	std::lock_guard<std::mutex> g(log_lock);
	log_text += text;
	return n;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

extern "C" void __warn_printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs, const char *msg)
{
	(void)caller;
	(void)taint;
	(void)regs;
	(void)msg;
	printk("WARNING: at %s:%d\n", file, line);
}

extern "C" void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	abort();
}
