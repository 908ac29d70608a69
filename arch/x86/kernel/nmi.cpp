// The NMI dispatcher. NMIs interrupt anything, even code holding a
// type's list lock, so the NMI path walks the handler lists without it:
// entries are published with a write barrier after they are complete and
// freed by their owners only after a grace period. Registration and
// removal take the type's lock with interrupts off. Per-CPU state is
// touched only by its own CPU; nmi_reason_lock is only try-locked in NMI
// context.
#include <arch/io.h>
#include <arch/nmi.h>
#include <arch/processor.h>
#include <arch/reboot.h>
#include <arch/ptrace.h>
#include <arch/setup.h>
#include <arch/traps.h>
#include <arch/x86_init.h>
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/entry-common.h>
#include <orvek/errno.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/stackdump.h>
#include <orvek/stop_machine.h>
#include <orvek/string.h>

#define NMI_REASON_SERR 0x80
#define NMI_REASON_IOCHK 0x40
#define NMI_REASON_CLEAR_SERR 0x04
#define NMI_REASON_CLEAR_IOCHK 0x08
#define NMI_REASON_CLEAR_MASK 0x0f
#define NMI_REASON_PORT 0x61

struct nmi_desc {
	raw_spinlock_t lock;
	nmi_handler_t emerg_handler; // read locklessly
	struct list_head head;	     // changed under lock, walked locklessly
};

static struct nmi_desc nmi_desc[NMI_MAX] = {
	{__RAW_SPIN_LOCK_UNLOCKED(nmi_desc[0].lock), nullptr, LIST_HEAD_INIT(nmi_desc[0].head)},
	{__RAW_SPIN_LOCK_UNLOCKED(nmi_desc[1].lock), nullptr, LIST_HEAD_INIT(nmi_desc[1].head)},
	{__RAW_SPIN_LOCK_UNLOCKED(nmi_desc[2].lock), nullptr, LIST_HEAD_INIT(nmi_desc[2].head)},
	{__RAW_SPIN_LOCK_UNLOCKED(nmi_desc[3].lock), nullptr, LIST_HEAD_INIT(nmi_desc[3].head)},
};

enum nmi_states {
	NMI_NOT_RUNNING = 0,
	NMI_EXECUTING,
	NMI_LATCHED,
};
static DEFINE_PER_CPU(int, nmi_state);
static DEFINE_PER_CPU(unsigned long, nmi_cr2);
static DEFINE_PER_CPU(unsigned long, nmi_dr7);
static DEFINE_PER_CPU(unsigned long, last_nmi_rip);
static DEFINE_PER_CPU(bool, swallow_nmi);
static DEFINE_PER_CPU(struct nmi_stats, nmi_stats);

static atomic_t ignore_nmis;
static DEFINE_RAW_SPINLOCK(nmi_reason_lock);
int unknown_nmi_panic;
// Set through the system-control values of the same names.
int panic_on_unrecovered_nmi;
int panic_on_io_nmi;
u64 nmi_longest_ns = 1000000;

static int __init setup_unknown_nmi_panic(char *)
{
	unknown_nmi_panic = 1;
	return 1;
}
__setup("unknown_nmi_panic", setup_unknown_nmi_panic);

struct nmi_stats *nmi_stats_of(unsigned int cpu)
{
	return per_cpu_ptr(&nmi_stats, cpu);
}

static void nmi_check_duration(struct nmiaction *action, u64 duration)
{
	static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
	int remainder_ns, decimal_msecs;

	if (duration < nmi_longest_ns || duration < action->max_duration)
		return;
	action->max_duration = duration;
	remainder_ns = (int)(duration % 1000000);
	decimal_msecs = remainder_ns / 1000;
	if (__ratelimit(&rs))
		pr_info("INFO: NMI handler (%ps) took too long to run: %lld.%03d msecs\n", (void *)action->handler,
			(long long)(duration / 1000000), decimal_msecs);
}

static int nmi_handle(unsigned int type, struct pt_regs *regs)
{
	struct nmi_desc *desc = &nmi_desc[type];
	nmi_handler_t ehandler = READ_ONCE(desc->emerg_handler);
	struct list_head *pos;
	int handled = 0;

	if (ehandler)
		return ehandler(type, regs);
	rcu_read_lock();
	for (pos = READ_ONCE(desc->head.next); pos != &desc->head; pos = READ_ONCE(pos->next)) {
		struct nmiaction *a = container_of(pos, struct nmiaction, list);
		u64 delta = sched_clock();
		int thishandled = a->handler(type, regs);

		handled += thishandled;
		delta = sched_clock() - delta;
		// The nmi_handler trace event is recorded here once trace events
		// exist.
		nmi_check_duration(a, delta);
	}
	rcu_read_unlock();
	return handled;
}

int __register_nmi_handler(unsigned int type, struct nmiaction *action)
{
	struct nmi_desc *desc = &nmi_desc[type];
	unsigned long flags;

	if (WARN_ON_ONCE(!action->handler || !list_empty(&action->list)))
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	WARN_ON_ONCE(type == NMI_SERR && !list_empty(&desc->head));
	WARN_ON_ONCE(type == NMI_IO_CHECK && !list_empty(&desc->head));
	struct list_head *prev = (action->flags & NMI_FLAG_FIRST) ? &desc->head : desc->head.prev;
	struct list_head *next = prev->next;
	action->list.next = next;
	action->list.prev = prev;
	// The NMI path may walk the list right now: the entry is complete
	// before it becomes reachable.
	smp_wmb();
	next->prev = &action->list;
	WRITE_ONCE(prev->next, &action->list);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

void unregister_nmi_handler(unsigned int type, const char *name)
{
	struct nmi_desc *desc = &nmi_desc[type];
	struct nmiaction *found = nullptr, *n;
	unsigned long flags;

	raw_spin_lock_irqsave(&desc->lock, flags);
	list_for_each_entry(n, &desc->head, list) {
		if (!strcmp(n->name, name)) {
			WARN(in_nmi(), "Trying to free NMI (%s) from NMI context!\n", n->name);
			found = n;
			break;
		}
	}
	if (found) {
		// The entry's own next stays intact for walkers still on it.
		found->list.next->prev = found->list.prev;
		WRITE_ONCE(found->list.prev->next, found->list.next);
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (found) {
		synchronize_rcu();
		INIT_LIST_HEAD(&found->list);
	}
}

void set_emergency_nmi_handler(unsigned int type, nmi_handler_t handler)
{
	struct nmi_desc *desc = &nmi_desc[type];

	if (WARN_ON_ONCE(desc->emerg_handler == handler))
		return;
	desc->emerg_handler = handler;
	smp_wmb();
}

void stop_nmi(void)
{
	atomic_inc(&ignore_nmis);
}

void restart_nmi(void)
{
	atomic_dec(&ignore_nmis);
}

void local_touch_nmi(void)
{
	__this_cpu_write(last_nmi_rip, 0);
}

static void pci_serr_error(unsigned char reason, struct pt_regs *regs)
{
	if (nmi_handle(NMI_SERR, regs))
		return;
	pr_emerg("NMI: PCI system error (SERR) for reason %02x on CPU %d.\n", reason, smp_processor_id());
	if (panic_on_unrecovered_nmi)
		panic("NMI: Not continuing");
	pr_emerg("Dazed and confused, but trying to continue\n");
	reason = (unsigned char)((reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_SERR);
	outb(reason, NMI_REASON_PORT);
}

// Busy waiting with the TSC: the delay loop may not be calibrated.
static void nmi_delay_us(unsigned int us)
{
	extern unsigned int tsc_khz;
	u64 start, cycles = (u64)tsc_khz * us / 1000;

	asm volatile("rdtsc; shlq $32, %%rdx; orq %%rdx, %%rax" : "=a"(start)::"rdx");
	for (;;) {
		u64 now;
		asm volatile("rdtsc; shlq $32, %%rdx; orq %%rdx, %%rax" : "=a"(now)::"rdx");
		if (now - start >= cycles)
			break;
		cpu_relax();
	}
}

static void io_check_error(unsigned char reason, struct pt_regs *regs)
{
	unsigned long i;

	if (nmi_handle(NMI_IO_CHECK, regs))
		return;
	pr_emerg("NMI: IOCK error (debug interrupt?) for reason %02x on CPU %d.\n", reason, smp_processor_id());
	show_regs(regs);
	if (panic_on_io_nmi) {
		panic("NMI IOCK error: Not continuing");
		// An NMI while a panic runs: leave at once.
		return;
	}
	reason = (unsigned char)((reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_IOCHK);
	outb(reason, NMI_REASON_PORT);
	i = 20000;
	while (--i) {
		touch_nmi_watchdog();
		nmi_delay_us(100);
	}
	reason &= (unsigned char)~NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);
}

static void unknown_nmi_error(unsigned char reason, struct pt_regs *regs)
{
	int handled = nmi_handle(NMI_UNKNOWN, regs);

	if (handled) {
		__this_cpu_add(nmi_stats.unknown, (unsigned int)handled);
		return;
	}
	__this_cpu_add(nmi_stats.unknown, 1);
	pr_emerg("Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason, smp_processor_id());
	if (unknown_nmi_panic || panic_on_unrecovered_nmi)
		panic("NMI: Not continuing");
	pr_emerg("Dazed and confused, but trying to continue\n");
}

static void default_do_nmi(struct pt_regs *regs)
{
	unsigned char reason;
	bool b2b = false;
	int handled;

	// Two NMIs at the same instruction are likely back to back: a
	// handler that found two events may have consumed the second one's
	// cause already.
	if (regs->ip == __this_cpu_read(last_nmi_rip))
		b2b = true;
	else
		__this_cpu_write(swallow_nmi, false);
	__this_cpu_write(last_nmi_rip, regs->ip);

	handled = nmi_handle(NMI_LOCAL, regs);
	__this_cpu_add(nmi_stats.normal, (unsigned int)handled);
	if (handled) {
		if (handled > 1)
			__this_cpu_write(swallow_nmi, true);
		return;
	}

	while (!raw_spin_trylock(&nmi_reason_lock)) {
		run_crash_ipi_callback(regs);
		cpu_relax();
	}
	reason = x86_platform.get_nmi_reason();
	if (reason & (NMI_REASON_SERR | NMI_REASON_IOCHK)) {
		if (reason & NMI_REASON_SERR)
			pci_serr_error(reason, regs);
		else
			io_check_error(reason, regs);
		__this_cpu_add(nmi_stats.external, 1);
		raw_spin_unlock(&nmi_reason_lock);
		return;
	}
	raw_spin_unlock(&nmi_reason_lock);

	if (b2b && __this_cpu_read(swallow_nmi))
		__this_cpu_add(nmi_stats.swallow, 1);
	else
		unknown_nmi_error(reason, regs);
}

static unsigned long read_dr7(void)
{
	unsigned long v;

	asm volatile("mov %%db7, %0" : "=r"(v));
	return v;
}

static void write_dr7(unsigned long v)
{
	asm volatile("mov %0, %%db7" ::"r"(v));
}

static bool running_on_hypervisor(void)
{
	return boot_cpu_data.x86_capability[2] & (1u << 31);
}

static unsigned long local_db_save(void)
{
	unsigned long dr7;

	if (running_on_hypervisor() && !(read_dr7() & 0xaa))
		return 0;
	dr7 = read_dr7() & ~0x400UL;
	if (dr7)
		write_dr7(0);
	return dr7;
}

static void native_write_cr2(unsigned long val)
{
	asm volatile("mov %0, %%cr2" ::"r"(val) : "memory");
}

// A nested NMI is only latched here: the running one loops once more.
void exc_nmi(struct pt_regs *regs)
{
	irqentry_state_t irq_state;

	if (!cpu_online(smp_processor_id()))
		return;
	if (__this_cpu_read(nmi_state) != NMI_NOT_RUNNING) {
		__this_cpu_write(nmi_state, NMI_LATCHED);
		return;
	}
	__this_cpu_write(nmi_state, NMI_EXECUTING);
	__this_cpu_write(nmi_cr2, native_read_cr2());
	do {
		__this_cpu_write(nmi_dr7, local_db_save());
		irq_state = irqentry_nmi_enter(regs);
		inc_irq_stat(__nmi_count);
		if (!atomic_read(&ignore_nmis))
			default_do_nmi(regs);
		irqentry_nmi_exit(regs, irq_state);
		if (__this_cpu_read(nmi_dr7))
			write_dr7(__this_cpu_read(nmi_dr7));
		if (native_read_cr2() != __this_cpu_read(nmi_cr2))
			native_write_cr2(__this_cpu_read(nmi_cr2));
		__this_cpu_write(nmi_state, __this_cpu_read(nmi_state) - 1);
	} while (__this_cpu_read(nmi_state) != NMI_NOT_RUNNING);
}

void exc_nmi_noist(struct pt_regs *regs)
{
	exc_nmi(regs);
}
