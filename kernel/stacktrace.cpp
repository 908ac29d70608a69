// Saving and printing call traces: the policy around the architecture's
// stack walk (how many frames to drop, when to stop, which stack to pin).
#include <orvek/bug.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sprintf.h>
#include <orvek/stacktrace.h>
#include <arch/ptrace.h>

extern "C" const char __irqentry_text_start[], __irqentry_text_end[];
extern "C" const char __softirqentry_text_start[], __softirqentry_text_end[];

struct stacktrace_cookie {
	unsigned long *store;
	unsigned int size;
	unsigned int skip;
	unsigned int len;
};

static bool stack_trace_consume_entry(void *cookie, unsigned long addr)
{
	struct stacktrace_cookie *c = (struct stacktrace_cookie *)cookie;

	if (c->len >= c->size)
		return false;
	if (c->skip > 0) {
		c->skip--;
		return true;
	}
	c->store[c->len++] = addr;
	return c->len < c->size;
}

// A sleeping task's trace starts at the first frame outside the code that
// put it to sleep.
static bool stack_trace_consume_entry_nosched(void *cookie, unsigned long addr)
{
	if (in_sched_functions(addr))
		return true;
	return stack_trace_consume_entry(cookie, addr);
}

extern "C" unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr)
{
	struct stacktrace_cookie c = {store, size, skipnr + 1, 0};

	arch_stack_walk(stack_trace_consume_entry, &c, current, nullptr);
	return c.len;
}

extern "C" unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
					      unsigned int skipnr)
{
	struct stacktrace_cookie c = {store, size, skipnr, 0};

	arch_stack_walk(stack_trace_consume_entry, &c, current, regs);
	return c.len;
}

extern "C" unsigned int stack_trace_save_tsk(struct task_struct *tsk, unsigned long *store, unsigned int size,
					     unsigned int skipnr)
{
	struct stacktrace_cookie c = {store, size, skipnr + (tsk == current), 0};

	if (!try_get_task_stack(tsk))
		return 0;
	arch_stack_walk(stack_trace_consume_entry_nosched, &c, tsk, nullptr);
	put_task_stack(tsk);
	return c.len;
}

extern "C" int stack_trace_save_tsk_reliable(struct task_struct *tsk, unsigned long *store, unsigned int size)
{
	struct stacktrace_cookie c = {store, size, 0, 0};

	if (!try_get_task_stack(tsk))
		return 0;
	int ret = arch_stack_walk_reliable(stack_trace_consume_entry, &c, tsk);
	put_task_stack(tsk);
	return ret ? ret : (int)c.len;
}

extern "C" unsigned int stack_trace_save_user(unsigned long *store, unsigned int size)
{
	struct stacktrace_cookie c = {store, size, 0, 0};

	if (current->flags & PF_KTHREAD)
		return 0;
	arch_stack_walk_user(stack_trace_consume_entry, &c, task_pt_regs(current));
	return c.len;
}

extern "C" void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return;
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
}

extern "C" int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
				   int spaces)
{
	int total = 0;

	if (WARN_ON(!entries))
		return 0;
	for (unsigned int i = 0; i < nr_entries && size; i++) {
		int generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
		total += generated;
		if ((size_t)generated >= size)
			break;
		buf += generated;
		size -= generated;
	}
	return total;
}

static bool in_irqentry_text(unsigned long ptr)
{
	return (ptr >= (unsigned long)__irqentry_text_start && ptr < (unsigned long)__irqentry_text_end) ||
	       (ptr >= (unsigned long)__softirqentry_text_start && ptr < (unsigned long)__softirqentry_text_end);
}

extern "C" unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries)
{
	for (unsigned int i = 0; i < nr_entries; i++)
		if (in_irqentry_text(entries[i]))
			return i + 1;
	return nr_entries;
}
