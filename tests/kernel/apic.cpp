// The local APIC on the boot CPU: self-IPIs and the IRQ-work interrupt
// reach their handlers and counters, stray vectors are acknowledged and
// counted, and the boot programming left the registers as intended.
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/irq_vectors.h>
#include <arch/smp.h>
#include <orvek/interrupt.h>
#include <orvek/irq_work.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/percpu.h>
#include <orvek/smp.h>
#include <orvek/irq.h>
#include <orvek/irqdesc.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/tsc.h>

static bool apic_usable(void)
{
	return apic != &apic_noop && !disable_apic && apic_intr_mode != APIC_PIC;
}

// Sends with interrupts off, then opens a window for the interrupt.
static void send_self_and_wait(int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	apic->send_IPI_self(vector);
	apic->wait_icr_idle();
	local_irq_enable();
	for (int i = 0; i < 1000; i++)
		asm volatile("pause" ::: "memory");
	local_irq_restore(flags);
}

static unsigned int stat_of(unsigned int irq_cpustat_t::*member)
{
	return this_cpu_ptr(&irq_stat)->*member;
}

KTEST(apic, boot_programming)
{
	if (!apic_usable())
		return;
	u32 spiv = apic_read(APIC_SPIV);
	KT_EXPECT(spiv & APIC_SPIV_APIC_ENABLED);
	KT_EXPECT_EQ(spiv & APIC_VECTOR_MASK, (u32)SPURIOUS_APIC_VECTOR);
	KT_EXPECT_EQ(apic_read(APIC_TASKPRI) & 0xffu, 0x10u);
	KT_EXPECT_EQ(apic_read(APIC_LVTERR), (u32)ERROR_APIC_VECTOR);
	KT_EXPECT_EQ(read_apic_id(), boot_cpu_physical_apicid);
}

// Each system vector sent to this CPU lands in its handler, which counts
// it in its own statistic and signals EOI (the next one arrives too).
KTEST(apic, self_ipi_reaches_handlers)
{
	static const struct {
		int vector;
		unsigned int irq_cpustat_t::*counter;
	} cases[] = {
		{ RESCHEDULE_VECTOR, &irq_cpustat_t::irq_resched_count },
		{ CALL_FUNCTION_VECTOR, &irq_cpustat_t::irq_call_count },
		{ CALL_FUNCTION_SINGLE_VECTOR, &irq_cpustat_t::irq_call_count },
		{ IRQ_WORK_VECTOR, &irq_cpustat_t::apic_irq_work_irqs },
		{ POSTED_INTR_VECTOR, &irq_cpustat_t::kvm_posted_intr_ipis },
		{ THERMAL_APIC_VECTOR, &irq_cpustat_t::irq_thermal_count },
	};
	if (!apic_usable())
		return;
	for (const auto &c : cases) {
		for (int round = 0; round < 2; round++) {
			unsigned int before = stat_of(c.counter);
			send_self_and_wait(c.vector);
			KT_EXPECT_EQ(stat_of(c.counter), before + 1);
		}
	}
	KT_EXPECT_EQ(apic_read(APIC_ISR + (RESCHEDULE_VECTOR / 32) * 0x10), 0u);
}

static int irq_work_hits;

static void note_irq_work(struct irq_work *)
{
	irq_work_hits++;
}

// Queued IRQ work runs from its own interrupt, not from a later tick.
KTEST(apic, irq_work_runs_from_self_interrupt)
{
	static DEFINE_IRQ_WORK(w, note_irq_work);
	unsigned long flags;

	if (!apic_usable())
		return;
	KT_EXPECT(arch_irq_work_has_interrupt());
	unsigned int before = stat_of(&irq_cpustat_t::apic_irq_work_irqs);
	irq_work_hits = 0;
	local_irq_save(flags);
	KT_EXPECT(irq_work_queue(&w));
	KT_EXPECT_EQ(irq_work_hits, 0);
	local_irq_enable();
	for (int i = 0; i < 1000 && !READ_ONCE(irq_work_hits); i++)
		asm volatile("pause" ::: "memory");
	local_irq_restore(flags);
	KT_EXPECT_EQ(irq_work_hits, 1);
	KT_EXPECT_EQ(stat_of(&irq_cpustat_t::apic_irq_work_irqs), before + 1);
}

// A cross-CPU call to this CPU through the call-function IPI path runs
// the function in the handler.
static int call_hits;

static void note_call(void *)
{
	call_hits++;
}

KTEST(apic, call_function_ipi_runs_queued_call)
{
	if (!apic_usable())
		return;
	call_hits = 0;
	KT_EXPECT_EQ(smp_call_function_single((int)smp_processor_id(), note_call, nullptr, 1), 0);
	KT_EXPECT_EQ(call_hits, 1);
}

// Vectors from 0xec up without a handler and the spurious vector are
// counted as spurious; an unassigned device vector is acknowledged and
// reported, a marker is emptied silently.
KTEST(apic, stray_vectors_are_counted_and_acknowledged)
{
	if (!apic_usable())
		return;
	unsigned int before = stat_of(&irq_cpustat_t::irq_spurious_count);
	// 0xff is not sent: a real spurious interrupt sets no ISR bit, but a
	// fixed IPI on 0xff would, and without an EOI it would block the rest.
	send_self_and_wait(0xf5);
	send_self_and_wait(MANAGED_IRQ_SHUTDOWN_VECTOR);
	KT_EXPECT_EQ(stat_of(&irq_cpustat_t::irq_spurious_count), before + 2);
	KT_EXPECT_EQ(apic_read(APIC_ISR + 7 * 0x10), 0u);

	const int devvec = 0xe0;
	KT_EXPECT_EQ((unsigned long)this_cpu_read(vector_irq[devvec]), 0ul);
	this_cpu_write(vector_irq[devvec], VECTOR_SHUTDOWN);
	send_self_and_wait(devvec);
	KT_EXPECT(this_cpu_read(vector_irq[devvec]) == VECTOR_UNUSED);
	send_self_and_wait(devvec);
	KT_EXPECT_EQ(apic_read(APIC_ISR + (devvec / 32) * 0x10) & (1u << (devvec % 32)), 0u);
}

// The error vector reads and clears the ESR, acknowledges and counts in
// irq_err_count; the next interrupt still arrives afterwards.
KTEST(apic, error_interrupt_counts)
{
	if (!apic_usable())
		return;
	int before = atomic_read(&irq_err_count);
	send_self_and_wait(ERROR_APIC_VECTOR);
	send_self_and_wait(ERROR_APIC_VECTOR);
	KT_EXPECT_EQ(atomic_read(&irq_err_count), before + 2);
	KT_EXPECT_EQ(apic_read(APIC_ESR), 0u);
}

static volatile int rtc_hits;

static irqreturn_t rtc_test_handler(int, void *)
{
	outb(0x0c, 0x70);
	inb(0x71);
	rtc_hits++;
	return IRQ_HANDLED;
}

// The CMOS clock's periodic interrupt (ISA 8) arrives through its
// IO-APIC pin, the vector domain and the device-interrupt entry.
KTEST(apic, rtc_interrupt_through_ioapic)
{
	if (!apic_usable() || !nr_ioapics || skip_ioapic_setup)
		return;
	unsigned long flags;
	struct irq_cfg *cfg;

	KT_EXPECT_EQ(request_irq(8, rtc_test_handler, 0, "ktest-rtc", nullptr), 0);
	cfg = irq_cfg(8);
	KT_EXPECT(cfg != nullptr);
	if (!cfg) {
		free_irq(8, nullptr);
		return;
	}
	KT_EXPECT(cfg->vector >= FIRST_EXTERNAL_VECTOR && cfg->vector < FIRST_SYSTEM_VECTOR);
	KT_EXPECT(this_cpu_read(vector_irq[cfg->vector]) == irq_to_desc(8));

	local_irq_save(flags);
	outb(0x0a, 0x70);
	u8 rega = inb(0x71);
	outb(0x0a, 0x70);
	outb((u8)((rega & 0xf0) | 0x06), 0x71); // 1024 Hz
	outb(0x0b, 0x70);
	u8 regb = inb(0x71);
	outb(0x0b, 0x70);
	outb((u8)(regb | 0x40), 0x71);
	outb(0x0c, 0x70);
	inb(0x71);
	rtc_hits = 0;
	local_irq_enable();
	u64 start = rdtsc();
	while (rtc_hits < 3 && rdtsc() - start < 2000000000ULL)
		asm volatile("pause" ::: "memory");
	local_irq_disable();
	outb(0x0b, 0x70);
	outb(regb, 0x71);
	outb(0x0a, 0x70);
	outb(rega, 0x71);
	local_irq_restore(flags);
	KT_EXPECT(rtc_hits >= 3);
	free_irq(8, nullptr);
}
