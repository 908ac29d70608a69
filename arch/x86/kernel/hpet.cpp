// The HPET timer block: validation, the main counter as clock source and
// channel 0 in legacy-replacement mode as the boot tick device.
//
// Context: hpet_enable runs once on the boot CPU with interrupts disabled;
// the channel callbacks run from the clock-event core on the owning CPU
// with interrupts disabled. Per-CPU channels signalling by message need
// the MSI domain of the vector allocator and are not set up; spare
// channels stay unused.

#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/clocksource.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/io.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/math64.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/string.h>

#include <arch/hpet.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/time.h>
#include <arch/tsc.h>

#undef pr_fmt
#define pr_fmt(fmt) "hpet: " fmt

enum hpet_mode {
	HPET_MODE_UNUSED = 0,
	HPET_MODE_LEGACY = 1,
	HPET_MODE_CLOCKEVT = 2,
	HPET_MODE_DEVICE = 3,
};

// evt comes first: a clock event device maps back to its channel.
struct hpet_channel {
	struct clock_event_device evt;
	unsigned int num;
	unsigned int cpu;
	unsigned int irq;
	unsigned int in_use;
	enum hpet_mode mode;
	unsigned int boot_cfg;
	char name[10];
};

struct hpet_base {
	unsigned int nr_channels;
	unsigned int nr_clockevents;
	unsigned int boot_cfg;
	struct hpet_channel *channels;
};

extern "C" {
unsigned long hpet_address;	// written once at boot
u8 hpet_blockid;
bool boot_hpet_disable;
bool hpet_force_user;
bool hpet_msi_disable;
}

static bool hpet_verbose;
static void __iomem *hpet_virt_address;
static u64 hpet_freq;
static bool hpet_legacy_int_enabled;
static struct hpet_base hpet_base;	// written at boot only

extern "C" u32 hpet_readl(unsigned int a)
{
	return readl((const volatile u8 *)hpet_virt_address + a);
}

static void hpet_writel(u32 d, unsigned int a)
{
	writel(d, (volatile u8 *)hpet_virt_address + a);
}

static void hpet_set_mapping(void)
{
	hpet_virt_address = ioremap(hpet_address, HPET_MMAP_SIZE);
}

static void hpet_clear_mapping(void)
{
	iounmap(hpet_virt_address);
	hpet_virt_address = nullptr;
}

static int __init hpet_setup(char *str)
{
	while (str) {
		char *next = strchr(str, ',');
		if (next)
			*next++ = 0;
		if (!strncmp("disable", str, 7))
			boot_hpet_disable = true;
		if (!strncmp("force", str, 5))
			hpet_force_user = true;
		if (!strncmp("verbose", str, 7))
			hpet_verbose = true;
		str = next;
	}
	return 1;
}
__setup("hpet=", hpet_setup);

static int __init disable_hpet(char *)
{
	boot_hpet_disable = true;
	return 1;
}
__setup("nohpet", disable_hpet);

static bool is_hpet_capable(void)
{
	return !boot_hpet_disable && hpet_address;
}

extern "C" int is_hpet_enabled(void)
{
	return is_hpet_capable() && hpet_legacy_int_enabled;
}

static void _hpet_print_config(const char *function, int line)
{
	u32 i, id, period, cfg, status, channels, l, h;

	pr_info("%s(%d):\n", function, line);
	id = hpet_readl(HPET_ID);
	period = hpet_readl(HPET_PERIOD);
	pr_info("ID: 0x%x, PERIOD: 0x%x\n", id, period);
	cfg = hpet_readl(HPET_CFG);
	status = hpet_readl(HPET_STATUS);
	pr_info("CFG: 0x%x, STATUS: 0x%x\n", cfg, status);
	l = hpet_readl(HPET_COUNTER);
	h = hpet_readl(HPET_COUNTER + 4);
	pr_info("COUNTER_l: 0x%x, COUNTER_h: 0x%x\n", l, h);

	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	for (i = 0; i < channels; i++) {
		l = hpet_readl(HPET_Tn_CFG(i));
		h = hpet_readl(HPET_Tn_CFG(i) + 4);
		pr_info("T%d: CFG_l: 0x%x, CFG_h: 0x%x\n", i, l, h);
		l = hpet_readl(HPET_Tn_CMP(i));
		h = hpet_readl(HPET_Tn_CMP(i) + 4);
		pr_info("T%d: CMP_l: 0x%x, CMP_h: 0x%x\n", i, l, h);
		l = hpet_readl(HPET_Tn_ROUTE(i));
		h = hpet_readl(HPET_Tn_ROUTE(i) + 4);
		pr_info("T%d ROUTE_l: 0x%x, ROUTE_h: 0x%x\n", i, l, h);
	}
}

#define hpet_print_config()                                          \
	do {                                                         \
		if (hpet_verbose)                                    \
			_hpet_print_config(__func__, __LINE__);      \
	} while (0)

static void hpet_stop_counter(void)
{
	hpet_writel(hpet_readl(HPET_CFG) & ~HPET_CFG_ENABLE, HPET_CFG);
}

static void hpet_reset_counter(void)
{
	hpet_writel(0, HPET_COUNTER);
	hpet_writel(0, HPET_COUNTER + 4);
}

static void hpet_start_counter(void)
{
	hpet_writel(hpet_readl(HPET_CFG) | HPET_CFG_ENABLE, HPET_CFG);
}

extern "C" void hpet_restart_counter(void)
{
	hpet_stop_counter();
	hpet_reset_counter();
	hpet_start_counter();
}

static void hpet_resume_counter(struct clocksource *)
{
	// Chipset quirks that re-enable a forced HPET (force_hpet_resume)
	// run here once they exist.
	hpet_restart_counter();
}

static void hpet_enable_legacy_int(void)
{
	hpet_writel(hpet_readl(HPET_CFG) | HPET_CFG_LEGACY, HPET_CFG);
	hpet_legacy_int_enabled = true;
}

static struct hpet_channel *clockevent_to_channel(struct clock_event_device *evt)
{
	return container_of(evt, struct hpet_channel, evt);
}

static int hpet_clkevt_set_state_periodic(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;

	hpet_stop_counter();
	u64 delta = (NSEC_PER_SEC / HZ * (u64)evt->mult) >> evt->shift;
	u32 now = hpet_readl(HPET_COUNTER);
	u32 cmp = now + (u32)delta;
	u32 cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg |= HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_SETVAL | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	hpet_writel(cmp, HPET_Tn_CMP(channel));
	udelay(1);
	// The set-accumulator bit clears itself after the first write; the
	// second write sets the period.
	hpet_writel((u32)delta, HPET_Tn_CMP(channel));
	hpet_start_counter();
	hpet_print_config();
	return 0;
}

static int hpet_clkevt_set_state_oneshot(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	u32 cfg = hpet_readl(HPET_Tn_CFG(channel));

	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static int hpet_clkevt_set_state_shutdown(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	u32 cfg = hpet_readl(HPET_Tn_CFG(channel));

	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static int hpet_clkevt_legacy_resume(struct clock_event_device *)
{
	hpet_enable_legacy_int();
	hpet_print_config();
	return 0;
}

// The comparator matches only on equality: if the counter already passed
// it (or is within 128 counts of doing so), the event is reported lost.
static int hpet_clkevt_set_next_event(unsigned long delta, struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	u32 cnt = hpet_readl(HPET_COUNTER) + (u32)delta;

	hpet_writel(cnt, HPET_Tn_CMP(channel));
	s32 res = (s32)(cnt - hpet_readl(HPET_COUNTER));
	return res < 128 ? -ETIME : 0;
}

static void hpet_init_clockevent(struct hpet_channel *hc, unsigned int rating)
{
	struct clock_event_device *evt = &hc->evt;

	evt->rating = (int)rating;
	evt->irq = (int)hc->irq;
	evt->name = hc->name;
	evt->cpumask = cpumask_of(hc->cpu);
	evt->set_state_oneshot = hpet_clkevt_set_state_oneshot;
	evt->set_next_event = hpet_clkevt_set_next_event;
	evt->set_state_shutdown = hpet_clkevt_set_state_shutdown;
	evt->features = CE_FEAT_ONESHOT;
	if (hc->boot_cfg & HPET_TN_PERIODIC) {
		evt->features |= CE_FEAT_PERIODIC;
		evt->set_state_periodic = hpet_clkevt_set_state_periodic;
	}
}

static void __init hpet_legacy_clockevent_register(struct hpet_channel *hc)
{
	hc->cpu = smp_processor_id();
	strscpy(hc->name, "hpet", sizeof(hc->name));
	hpet_init_clockevent(hc, 50);

	hc->evt.tick_resume = hpet_clkevt_legacy_resume;
	// Channel 0 always supports periodic mode in legacy replacement.
	hc->evt.features |= CE_FEAT_PERIODIC;
	hc->evt.set_state_periodic = hpet_clkevt_set_state_periodic;

	hpet_enable_legacy_int();
	clockevents_config_and_register(&hc->evt, (u32)hpet_freq, 192, 0x7fffffff);
	global_clock_event = &hc->evt;
	pr_debug("Clockevent registered\n");
}

// One CPU reads the slow counter while concurrent readers reuse its value:
// the lock and the value share one 64-bit word read in a single load.
union hpet_lock {
	struct {
		u32 lock;
		u32 value;
	};
	u64 lockval;
};

static union hpet_lock hpet __aligned(64);

static u64 read_hpet(struct clocksource *)
{
	union hpet_lock old, n;
	unsigned long flags;

	if (in_nmi())
		return hpet_readl(HPET_COUNTER);

	old.lockval = __atomic_load_n(&hpet.lockval, __ATOMIC_ACQUIRE);
	if (!old.lock) {
		local_irq_save(flags);
		u32 expected = 0;
		if (__atomic_compare_exchange_n(&hpet.lock, &expected, 1U, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			u32 value = hpet_readl(HPET_COUNTER);
			WRITE_ONCE(hpet.value, value);
			__atomic_store_n(&hpet.lock, 0U, __ATOMIC_RELEASE);
			local_irq_restore(flags);
			return value;
		}
		local_irq_restore(flags);
	}

	do {
		cpu_relax();
		n.lockval = __atomic_load_n(&hpet.lockval, __ATOMIC_ACQUIRE);
	} while (n.value == old.value && n.lock);
	return n.value;
}

static struct clocksource clocksource_hpet = {
	.read = read_hpet,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "hpet",
	.rating = 250,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
	.flags = CS_FLAG_CONTINUOUS,
	.resume = hpet_resume_counter,
};

// The counter must move within 200,000 TSC cycles of a restart.
static bool __init hpet_counting(void)
{
	hpet_restart_counter();
	u64 t1 = rdtsc();
	u32 cnt = hpet_readl(HPET_COUNTER);

	do {
		if (cnt != hpet_readl(HPET_COUNTER))
			return true;
	} while (rdtsc() - t1 < 200000UL);

	pr_warn("Counter not counting. HPET disabled\n");
	return false;
}

// Package C-state PC10 stops the HPET on some Intel parts; needs the
// processor feature words (MWAIT sub-states, MSR 0xE2) to tell, which
// come with the idle drivers.
static bool __init hpet_is_pc10_damaged(void)
{
	return false;
}

extern "C" int __init hpet_enable(void)
{
	u32 hpet_period, cfg, id, irq;
	unsigned int i, channels;
	struct hpet_channel *hc;

	if (!is_hpet_capable())
		return 0;
	if (hpet_is_pc10_damaged())
		return 0;

	hpet_set_mapping();
	if (!hpet_virt_address)
		return 0;

	for (i = 0; hpet_readl(HPET_CFG) == 0xFFFFFFFF; i++) {
		if (i == 1000) {
			pr_warn("Config register invalid. Disabling HPET\n");
			goto out_nohpet;
		}
	}

	hpet_period = hpet_readl(HPET_PERIOD);
	if (hpet_period < HPET_MIN_PERIOD || hpet_period > HPET_MAX_PERIOD)
		goto out_nohpet;

	hpet_freq = div_u64(1000000000000000ULL, hpet_period);
	hpet_print_config();

	id = hpet_readl(HPET_ID);
	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	// Channel 1 is kept for the RTC emulation: fewer than two is useless.
	if (channels < 2)
		goto out_nohpet;

	hc = (struct hpet_channel *)kcalloc(channels, sizeof(*hc), GFP_KERNEL);
	if (!hc) {
		pr_warn("Disabling HPET.\n");
		goto out_nohpet;
	}
	hpet_base.channels = hc;
	hpet_base.nr_channels = channels;

	cfg = hpet_readl(HPET_CFG);
	hpet_base.boot_cfg = cfg;
	cfg &= ~(HPET_CFG_ENABLE | HPET_CFG_LEGACY);
	hpet_writel(cfg, HPET_CFG);
	if (cfg)
		pr_warn("Global config: Unknown bits %#x\n", cfg);

	for (i = 0; i < channels; i++, hc++) {
		hc->num = i;
		cfg = hpet_readl(HPET_Tn_CFG(i));
		hc->boot_cfg = cfg;
		irq = (cfg & HPET_TN_ROUTE) >> HPET_TN_ROUTE_SHIFT;
		hc->irq = irq;
		cfg &= ~(HPET_TN_ENABLE | HPET_TN_LEVEL | HPET_TN_FSB);
		hpet_writel(cfg, HPET_Tn_CFG(i));
		cfg &= ~(HPET_TN_PERIODIC | HPET_TN_PERIODIC_CAP | HPET_TN_64BIT_CAP | HPET_TN_32BIT | HPET_TN_ROUTE |
			 HPET_TN_FSB_CAP);
		if (cfg)
			pr_warn("Channel #%u config: Unknown bits %#x\n", i, cfg);
	}
	hpet_print_config();

	if (!hpet_counting())
		goto out_nohpet;

	clocksource_register_hz(&clocksource_hpet, (u32)hpet_freq);

	if (id & HPET_ID_LEGSUP) {
		hpet_legacy_clockevent_register(&hpet_base.channels[0]);
		hpet_base.channels[0].mode = HPET_MODE_LEGACY;
		hpet_base.channels[1].mode = HPET_MODE_LEGACY;
		return 1;
	}
	return 0;

out_nohpet:
	kfree(hpet_base.channels);
	hpet_base.channels = nullptr;
	hpet_base.nr_channels = 0;
	hpet_clear_mapping();
	hpet_address = 0;
	return 0;
}

// Spare channels would go to the per-CPU tick devices and the /dev/hpet
// driver; neither exists, so the unused channels are only marked as the
// character device's.
static int __init hpet_late_init(void)
{
	if (!hpet_address || !hpet_virt_address)
		return -ENODEV;
	for (unsigned int i = 0; i < hpet_base.nr_channels; i++) {
		struct hpet_channel *hc = &hpet_base.channels[i];
		if (hc->mode == HPET_MODE_UNUSED)
			hc->mode = HPET_MODE_DEVICE;
	}
	hpet_print_config();
	return 0;
}
fs_initcall(hpet_late_init);

extern "C" void hpet_disable(void)
{
	if (!is_hpet_capable() || !hpet_virt_address)
		return;

	unsigned int cfg = hpet_base.boot_cfg;
	hpet_writel(cfg & ~HPET_CFG_ENABLE, HPET_CFG);
	for (unsigned int i = 0; i < hpet_base.nr_channels; i++)
		hpet_writel(hpet_base.channels[i].boot_cfg, HPET_Tn_CFG(i));
	if (cfg & HPET_CFG_ENABLE)
		hpet_writel(cfg, HPET_CFG);
}
