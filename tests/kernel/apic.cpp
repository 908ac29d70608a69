// The local APIC on the boot CPU: self-IPIs and the IRQ-work interrupt
// reach their handlers and counters, stray vectors are acknowledged and
// counted, and the boot programming left the registers as intended.
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/irq_vectors.h>
#include <arch/irq_stack.h>
#include <arch/nmi.h>
#include <orvek/clockchips.h>
#include <orvek/acpi.h>
#include <orvek/errno.h>
#include <arch/smp.h>
#include <orvek/interrupt.h>
#include <orvek/irq_work.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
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
	// The boot CPU's own identity: read there.
	static struct cpumask saved;
	cpumask_copy(&saved, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(0)), 0);
	KT_EXPECT_EQ(read_apic_id(), boot_cpu_physical_apicid);
	set_cpus_allowed_ptr(current, &saved);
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
static unsigned long irq_work_sp;

static void note_irq_work(struct irq_work *)
{
	irq_work_hits++;
	irq_work_sp = (unsigned long)__builtin_frame_address(0);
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
	// Taken from kernel mode: the handler ran on the hard-interrupt stack.
	unsigned long top = (unsigned long)this_cpu_read(hardirq_stack_ptr);
	KT_EXPECT(top != 0);
	KT_EXPECT(irq_work_sp < top && irq_work_sp > top - 16384);
	KT_EXPECT(!this_cpu_read(hardirq_stack_inuse));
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
	rtc_hits = rtc_hits + 1;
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
	// The vector is installed on the CPU the interrupt is routed to,
	// which need not be this one once other CPUs run.
	unsigned int target = cpumask_first(irq_get_irq_data(8)->common->effective_affinity);
	KT_EXPECT(target < nr_cpu_ids);
	if (target < nr_cpu_ids)
		KT_EXPECT(per_cpu(vector_irq, target)[cfg->vector] == irq_to_desc(8));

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

// Soft-disabling leaves every LVT entry masked and the APIC disabled;
// the virtual-wire hand-back masks or opens LINT0 as asked; the normal
// per-CPU programming brings the APIC back and IPIs arrive again.
KTEST(apic, shutdown_and_setup_round_trip)
{
	if (!apic_usable())
		return;
	unsigned long flags;

	local_irq_save(flags);
	apic_soft_disable();
	KT_EXPECT_EQ(apic_read(APIC_SPIV) & APIC_SPIV_APIC_ENABLED, 0u);
	static const u32 lvts[] = {APIC_LVTT, APIC_LVT0, APIC_LVT1, APIC_LVTERR};
	for (u32 reg : lvts)
		KT_EXPECT_EQ(apic_read(reg), APIC_LVT_MASKED);
	disconnect_bsp_APIC(1);
	KT_EXPECT_EQ(apic_read(APIC_SPIV) & 0x1ffu, 0x10fu);
	KT_EXPECT_EQ(apic_read(APIC_LVT0), APIC_LVT_MASKED);
	KT_EXPECT_EQ(apic_read(APIC_LVT1) & 0x1ffffu, 0x5400u);
	disconnect_bsp_APIC(0);
	KT_EXPECT_EQ(apic_read(APIC_LVT0) & 0x1ffffu, 0x5700u);

	setup_local_APIC();
	lapic_setup_esr();
	local_irq_restore(flags);
	KT_EXPECT_EQ(apic_read(APIC_SPIV) & 0x1ffu, 0x1ffu);
	KT_EXPECT_EQ(apic_read(APIC_LVTERR), (u32)ERROR_APIC_VECTOR);
	unsigned int before = stat_of(&irq_cpustat_t::irq_resched_count);
	send_self_and_wait(RESCHEDULE_VECTOR);
	KT_EXPECT_EQ(stat_of(&irq_cpustat_t::irq_resched_count), before + 1);
}

static int nmi_calls[2];
static int nmi_answer = 1;

static int test_nmi_a(unsigned int, struct pt_regs *)
{
	nmi_calls[0]++;
	return nmi_answer;
}

static int test_nmi_b(unsigned int, struct pt_regs *)
{
	nmi_calls[1]++;
	return NMI_DONE;
}

static int test_nmi_emergency(unsigned int, struct pt_regs *)
{
	return NMI_HANDLED;
}

static void self_nmi(void)
{
	unsigned long flags;

	local_irq_save(flags);
	__default_send_IPI_dest_field(read_apic_id(), NMI_VECTOR, APIC_DEST_PHYSICAL);
	for (int i = 0; i < 1000; i++)
		asm volatile("pause" ::: "memory");
	local_irq_restore(flags);
}

// NMIs go to the local handlers in order; an NMI that found two events
// swallows an unclaimed NMI at the same address; an unclaimed one counts
// as unknown; the emergency handler replaces the list.
KTEST(apic, nmi_dispatch)
{
	if (!apic_usable())
		return;
	static struct nmiaction a = {LIST_HEAD_INIT(a.list), test_nmi_a, 0, 0, "ktest-a"};
	static struct nmiaction b = {LIST_HEAD_INIT(b.list), test_nmi_b, 0, NMI_FLAG_FIRST, "ktest-b"};
	struct nmi_stats *st = nmi_stats_of(smp_processor_id());
	unsigned int count = stat_of(&irq_cpustat_t::__nmi_count);

	KT_EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &a), 0);
	KT_EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &b), 0);
	KT_EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &a), -EINVAL);

	unsigned int normal = st->normal;
	self_nmi();
	KT_EXPECT_EQ(nmi_calls[0], 1);
	KT_EXPECT_EQ(nmi_calls[1], 1);
	KT_EXPECT_EQ(st->normal, normal + 1);
	KT_EXPECT_EQ(stat_of(&irq_cpustat_t::__nmi_count), count + 1);

	// Two events, then an unclaimed NMI at the same place: swallowed.
	nmi_answer = 2;
	self_nmi();
	nmi_answer = 0;
	unsigned int swallow = st->swallow, unknown = st->unknown;
	self_nmi();
	KT_EXPECT_EQ(st->swallow, swallow + 1);
	KT_EXPECT_EQ(st->unknown, unknown);

	// Not back to back any more: unknown.
	local_touch_nmi();
	self_nmi();
	KT_EXPECT_EQ(st->unknown, unknown + 1);

	set_emergency_nmi_handler(NMI_LOCAL, test_nmi_emergency);
	int calls = nmi_calls[0];
	normal = st->normal;
	self_nmi();
	KT_EXPECT_EQ(nmi_calls[0], calls);
	KT_EXPECT_EQ(st->normal, normal + 1);
	set_emergency_nmi_handler(NMI_LOCAL, nullptr);

	unregister_nmi_handler(NMI_LOCAL, "ktest-a");
	unregister_nmi_handler(NMI_LOCAL, "ktest-b");
	KT_EXPECT(list_empty(&a.list));
	calls = nmi_calls[0];
	nmi_answer = 1;
	local_touch_nmi();
	self_nmi();
	KT_EXPECT_EQ(nmi_calls[0], calls);
}

static volatile int lapic_ticks;

static void count_lapic_tick(struct clock_event_device *)
{
	lapic_ticks = lapic_ticks + 1;
}

static void wait_ticks(int n)
{
	u64 start = rdtsc();

	while (lapic_ticks < n && rdtsc() - start < 4000000000ULL)
		asm volatile("pause" ::: "memory");
}

// The boot CPU's timer is calibrated against the TSC (cross-checked by
// the PM timer), then fires once in one-shot mode, repeatedly in periodic
// mode, and not at all once shut down.
KTEST(apic, lapic_timer_calibrates_and_fires)
{
	if (!apic_usable() || disable_apic_timer)
		return;
	// The device and the counters are this CPU's: stay on it.
	static struct cpumask saved;
	cpumask_copy(&saved, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(raw_smp_processor_id())), 0);
	struct clock_event_device *evt = this_cpu_ptr(&lapic_events);
	unsigned long flags;

	// Calibration measures against the TSC or the tick; with neither, a
	// known bus rate stands in, as platform code may preset it.
	if (!tsc_khz && !global_clock_event)
		lapic_timer_period = 1000000;
	setup_boot_APIC_clock();
	KT_EXPECT(lapic_timer_period >= 1000);
	KT_EXPECT(!(evt->features & CE_FEAT_DUMMY));
	KT_EXPECT(evt->mult != 0);
	KT_EXPECT_EQ(evt->cpumask, cpumask_of(smp_processor_id()));

	// The timer may be this CPU's tick device: take it over with
	// interrupts off, stop it, and let an interrupt it had already raised
	// arrive before counting starts.
	local_irq_save(flags);
	evt->event_handler = count_lapic_tick;
	evt->set_state_shutdown(evt);
	local_irq_enable();
	u64 settle = rdtsc();
	while (rdtsc() - settle < 2000000ULL)
		asm volatile("pause" ::: "memory");
	local_irq_disable();
	unsigned int before = stat_of(&irq_cpustat_t::apic_timer_irqs);
	lapic_ticks = 0;
	KT_EXPECT_EQ(evt->set_state_oneshot(evt), 0);
	KT_EXPECT_EQ(evt->set_next_event(1000, evt), 0);
	local_irq_enable();
	wait_ticks(1);
	local_irq_disable();
	KT_EXPECT_EQ(lapic_ticks, 1);

	KT_EXPECT_EQ(evt->set_state_periodic(evt), 0);
	local_irq_enable();
	wait_ticks(3);
	local_irq_disable();
	KT_EXPECT(lapic_ticks >= 3);
	KT_EXPECT_EQ(evt->set_state_shutdown(evt), 0);
	KT_EXPECT_EQ(apic_read(APIC_TMICT), 0u);
	KT_EXPECT(apic_read(APIC_LVTT) & APIC_LVT_MASKED);
	// A period that ended just before the stop may still be raised:
	// let it arrive before counting what follows.
	local_irq_enable();
	settle = rdtsc();
	while (rdtsc() - settle < 2000000ULL)
		asm volatile("pause" ::: "memory");
	local_irq_disable();
	int seen = lapic_ticks;
	local_irq_restore(flags);
	u64 start = rdtsc();
	while (rdtsc() - start < 20000000ULL)
		asm volatile("pause" ::: "memory");
	KT_EXPECT_EQ(lapic_ticks, seen);
	KT_EXPECT_EQ(stat_of(&irq_cpustat_t::apic_timer_irqs), before + (unsigned int)seen);
	evt->event_handler = nullptr;
	set_cpus_allowed_ptr(current, &saved);
}

// GSI mapping through the IO-APIC domains: PCI GSIs keep their number on
// the legacy-kind IO-APIC and live while mapped; attributes of a shared
// pin must match, except that the first real user of a legacy interrupt
// sets them; lookups without allocation do not create anything.
KTEST(apic, gsi_mapping_and_use_counts)
{
	if (!apic_usable() || !nr_ioapics || skip_ioapic_setup || acpi_irq_model != 1)
		return;
	KT_EXPECT_EQ(arch_dynirq_lower_bound(1), 24u);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, 0, nullptr), -ENOENT);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, IOAPIC_MAP_ALLOC | IOAPIC_MAP_CHECK, nullptr), -ENODEV);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(200, IOAPIC_MAP_ALLOC, nullptr), -ENODEV);

	int irq = acpi_register_gsi(nullptr, 20, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW);
	KT_EXPECT_EQ(irq, 20);
	KT_EXPECT_EQ(acpi_register_gsi(nullptr, 20, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 20);
	KT_EXPECT_EQ(acpi_register_gsi(nullptr, 20, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), -EBUSY);
	KT_EXPECT(irq_cfg(20) != nullptr);
	KT_EXPECT_EQ(irq_cfg(20)->vector, (u32)MANAGED_IRQ_SHUTDOWN_VECTOR);
	acpi_unregister_gsi(20);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, 0, nullptr), 20);
	acpi_unregister_gsi(20);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, 0, nullptr), -ENOENT);
	KT_EXPECT(irq_cfg(20) == nullptr);

	// ISA 7 was set up edge/high at boot (count 1): its first user makes
	// it level/low; a second user must then agree.
	KT_EXPECT_EQ(acpi_register_gsi(nullptr, 7, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 7);
	KT_EXPECT(irq_get_irq_data(7)->common->state_use_accessors & IRQD_LEVEL ||
		  (irq_to_desc(7)->status_use_accessors & IRQ_LEVEL));
	KT_EXPECT_EQ(acpi_register_gsi(nullptr, 7, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), -EBUSY);
	KT_EXPECT_EQ(acpi_register_gsi(nullptr, 7, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 7);
	// ISA interrupts are never unmapped.
	mp_unmap_irq(7);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(7, 0, nullptr), 7);
}

static void __iomem *hpet_regs;
static int hpet_timer;
static u64 hpet_delta;
static volatile int hpet_hits;

static irqreturn_t hpet_level_handler(int, void *)
{
	u64 now = readq((u8 __iomem *)hpet_regs + 0xf0);

	// Clear the level status, then re-arm one period ahead.
	writeq(1ULL << hpet_timer, (u8 __iomem *)hpet_regs + 0x20);
	writeq(now + hpet_delta, (u8 __iomem *)hpet_regs + 0x108 + 0x20 * hpet_timer);
	hpet_hits = hpet_hits + 1;
	return IRQ_HANDLED;
}

// A level-triggered device interrupt (an HPET comparator routed to an
// IO-APIC pin) keeps arriving: each end of interrupt reaches the IO-APIC,
// and no level interrupt is taken for an edge one.
KTEST(apic, level_interrupt_through_ioapic)
{
	if (!apic_usable() || !nr_ioapics || skip_ioapic_setup || acpi_irq_model != 1)
		return;
	hpet_regs = ioremap(0xfed00000, 0x400);
	KT_EXPECT(hpet_regs != nullptr);
	if (!hpet_regs)
		return;
	u8 __iomem *r = (u8 __iomem *)hpet_regs;
	u64 cap = readq(r);
	if (cap == ~0ULL || !cap)
		return; // no HPET on this machine
	unsigned int timers = (unsigned int)((cap >> 8) & 0x1f) + 1;
	u32 period_fs = (u32)(cap >> 32);
	int gsi = -1;

	for (hpet_timer = (int)timers - 1; hpet_timer >= 2 && gsi < 0; hpet_timer--) {
		u64 cfg = readq(r + 0x100 + 0x20 * hpet_timer);
		for (int g = 23; g >= 16; g--)
			if ((cfg >> 32) & (1ULL << g) && mp_map_gsi_to_irq((u32)g, 0, nullptr) == -ENOENT) {
				gsi = g;
				break;
			}
		if (gsi >= 0)
			break;
	}
	KT_EXPECT(gsi >= 0);
	if (gsi < 0)
		return;
	int irq = acpi_register_gsi(nullptr, (u32)gsi, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_HIGH);
	KT_EXPECT(irq > 0);
	if (irq <= 0)
		return;
	KT_EXPECT_EQ(request_irq((unsigned int)irq, hpet_level_handler, 0, "ktest-hpet", nullptr), 0);
	int mis = atomic_read(&irq_mis_count);

	hpet_delta = 1000000000000ULL / period_fs; // 1 ms
	hpet_hits = 0;
	writeq(readq(r + 0x10) | 1, r + 0x10);
	u64 now = readq(r + 0xf0);
	writeq(now + hpet_delta, r + 0x108 + 0x20 * hpet_timer);
	writeq(((u64)gsi << 9) | (1u << 1) | (1u << 2), r + 0x100 + 0x20 * hpet_timer);

	u64 start = rdtsc();
	while (hpet_hits < 5 && rdtsc() - start < 4000000000ULL)
		asm volatile("pause" ::: "memory");
	writeq(0, r + 0x100 + 0x20 * hpet_timer);
	writeq(1ULL << hpet_timer, r + 0x20);
	KT_EXPECT(hpet_hits >= 5);
	KT_EXPECT_EQ(atomic_read(&irq_mis_count), mis);
	free_irq((unsigned int)irq, nullptr);
	acpi_unregister_gsi((u32)gsi);
}

// Stopping the other CPUs with none online sends nothing and still
// switches this CPU's local APIC off; a second stop returns at once.
KTEST(apic, stop_other_cpus_once)
{
	if (!apic_usable() || num_online_cpus() != 1)
		return;
	unsigned long flags;

	local_irq_save(flags);
	smp_ops.stop_other_cpus(0);
	KT_EXPECT_EQ(apic_read(APIC_SPIV) & APIC_SPIV_APIC_ENABLED, 0u);
	setup_local_APIC();
	lapic_setup_esr();
	smp_ops.stop_other_cpus(0);
	KT_EXPECT(apic_read(APIC_SPIV) & APIC_SPIV_APIC_ENABLED);
	local_irq_restore(flags);
	unsigned int before = stat_of(&irq_cpustat_t::irq_resched_count);
	send_self_and_wait(RESCHEDULE_VECTOR);
	KT_EXPECT_EQ(stat_of(&irq_cpustat_t::irq_resched_count), before + 1);
}
