// Boot-CPU local APIC state: where the xAPIC page is, the boot CPU's APIC
// ID and version, and the options that switch the local APIC off or make
// the interrupt-controller code talk. All of it is written on the boot
// CPU during set-up and read-only afterwards.
#include <arch/apic.h>
#include <arch/fixmap.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <orvek/acpi.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/init.h>
#include <orvek/string.h>
#include <orvek/bug.h>
#include <orvek/panic.h>
#include <orvek/interrupt.h>
#include <orvek/msi.h>
#include <orvek/ioport.h>
#include <orvek/syscore_ops.h>
#include <orvek/irqflags.h>
#include <orvek/percpu.h>
#include <orvek/smp.h>
#include <arch/hw_irq.h>
#include <arch/i8259.h>
#include <arch/irq_vectors.h>
#include <arch/x86_init.h>
#include <arch/irq.h>

#define X86_FEATURE_APIC_WORD 0
#define X86_FEATURE_APIC_BIT 9

int apic_verbosity;
int disable_apic;
unsigned long mp_lapic_addr;
unsigned long apic_phys;
u32 boot_cpu_physical_apicid = 0xffffffffu;
u8 boot_cpu_apic_version;
enum apic_intr_mode_id apic_intr_mode;
int apic_extnmi = APIC_EXTNMI_BSP;
atomic_t irq_err_count;
bool virt_ext_dest_id;

bool boot_cpu_has_apic(void)
{
	return boot_cpu_data.x86_capability[X86_FEATURE_APIC_WORD] & (1u << X86_FEATURE_APIC_BIT);
}

static void setup_clear_apic_feature(void)
{
	boot_cpu_data.x86_capability[X86_FEATURE_APIC_WORD] &= ~(1u << X86_FEATURE_APIC_BIT);
}

static u32 set_apic_id_bits(u32 id)
{
	return id << 24;
}

static volatile void *apic_mem(u32 reg)
{
	return (volatile void *)(fix_to_virt(FIX_APIC_BASE) + reg);
}

u32 native_apic_mem_read(u32 reg)
{
	return readl(apic_mem(reg));
}

void native_apic_mem_write(u32 reg, u32 v)
{
	writel(v, apic_mem(reg));
}

u32 read_apic_id(void)
{
	return apic->get_apic_id(apic->read(APIC_ID));
}

void native_apic_wait_icr_idle(void)
{
	while (native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

u32 native_safe_apic_wait_icr_idle(void)
{
	u32 send_status;
	int timeout = 0;

	do {
		send_status = native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY;
		if (!send_status)
			break;
		this_cpu_inc(irq_stat.icr_read_retry_count);
		udelay(100);
	} while (timeout++ < 1000);
	return send_status;
}

// The pair is written with interrupts off so that an IPI sent from an
// interrupt handler cannot come between ICR2 and ICR.
void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags;

	local_irq_save(flags);
	native_apic_mem_write(APIC_ICR2, set_apic_id_bits(id));
	native_apic_mem_write(APIC_ICR, low);
	local_irq_restore(flags);
}

u64 native_apic_icr_read(void)
{
	u32 icr1 = native_apic_mem_read(APIC_ICR);
	u32 icr2 = native_apic_mem_read(APIC_ICR2);
	return icr1 | ((u64)icr2 << 32);
}

void __init register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	if (!x2apic_mode) {
		set_fixmap_nocache(FIX_APIC_BASE, address);
		apic_printk(APIC_VERBOSE, KERN_DEBUG "mapped APIC to %16lx (%16lx)\n",
			    fix_to_virt(FIX_APIC_BASE), address);
	}
	if (boot_cpu_physical_apicid == 0xffffffffu) {
		boot_cpu_physical_apicid = read_apic_id();
		boot_cpu_apic_version = APIC_LVR_VERSION(apic->read(APIC_LVR));
	}
}

void __init init_apic_mappings(void)
{
	bool no_apic = false;

	apic_check_deadline_errata();
	if (x2apic_mode) {
		boot_cpu_physical_apicid = read_apic_id();
		return;
	}

	if (!smp_found_config) {
		if (!boot_cpu_has_apic()) {
			pr_info("No local APIC present\n");
			pr_info("APIC: disable apic facility\n");
			disable_apic = 1;
			apic = &apic_noop;
			pr_info("APIC: switched to apic NOOP\n");
			no_apic = true;
		} else {
			mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
		}
	}
	if (no_apic)
		return;

	apic_phys = mp_lapic_addr;
	if (!acpi_lapic && !smp_found_config)
		register_lapic_address(apic_phys);

	u32 new_apicid = read_apic_id();
	if (boot_cpu_physical_apicid != new_apicid) {
		boot_cpu_physical_apicid = new_apicid;
		boot_cpu_apic_version = APIC_LVR_VERSION(apic->read(APIC_LVR));
	}
}

static int __init apic_set_verbosity(char *arg)
{
	if (!arg) {
		skip_ioapic_setup = 0;
		return 0;
	}
	if (strcmp("debug", arg) == 0) {
		apic_verbosity = APIC_DEBUG;
	} else if (strcmp("verbose", arg) == 0) {
		apic_verbosity = APIC_VERBOSE;
	} else {
		pr_warn("APIC Verbosity level %s not recognised use apic=verbose or apic=debug\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic", apic_set_verbosity);

static int __init parse_nolapic(char *arg)
{
	(void)arg;
	disable_apic = 1;
	setup_clear_apic_feature();
	return 0;
}
early_param("nolapic", parse_nolapic);
static int __init parse_disableapic(char *arg)
{
	return parse_nolapic(arg);
}
early_param("disableapic", parse_disableapic);

static int __init apic_set_extnmi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strncmp("all", arg, 3))
		apic_extnmi = APIC_EXTNMI_ALL;
	else if (!strncmp("none", arg, 4))
		apic_extnmi = APIC_EXTNMI_NONE;
	else if (!strncmp("bsp", arg, 3))
		apic_extnmi = APIC_EXTNMI_BSP;
	else {
		pr_warn("Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic_extnmi", apic_set_extnmi);

int lapic_get_maxlvt(void)
{
	return (int)GET_APIC_MAXLVT(apic_read(APIC_LVR));
}

void clear_local_APIC(void)
{
	int maxlvt;
	u32 v;

	if (!x2apic_mode && !apic_phys)
		return;
	maxlvt = lapic_get_maxlvt();
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT1);
	apic_write(APIC_LVT1, v | APIC_LVT_MASKED);
	if (maxlvt >= 4) {
		v = apic_read(APIC_LVTPC);
		apic_write(APIC_LVTPC, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 5) {
		v = apic_read(APIC_LVTTHMR);
		apic_write(APIC_LVTTHMR, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 6) {
		v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}
	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
}

// Virtual-wire mode for the boot CPU while no MP configuration exists:
// the 8259's output reaches the CPU through LINT0.
void __init init_bsp_APIC(void)
{
	u32 value;

	if (smp_found_config || !boot_cpu_has_apic())
		return;
	clear_local_APIC();
	value = apic_read(APIC_SPIV);
	apic_write(APIC_SPIV, value | APIC_SPIV_APIC_ENABLED | APIC_SPIV_FOCUS_DISABLED | SPURIOUS_APIC_VECTOR);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	value = APIC_DM_NMI;
	if (apic_extnmi == APIC_EXTNMI_NONE)
		value |= APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
}

static void apic_pending_intr_clear(void)
{
	unsigned long isr[8], irr[8];
	unsigned int i, j;

	for (i = 0; i < 512; i++) {
		bool isr_set = false, irr_set = false;

		for (j = 0; j < 8; j++)
			irr[j] = apic_read(APIC_IRR + j * 0x10);
		for (j = 0; j < 8; j++) {
			isr[j] = apic_read(APIC_ISR + j * 0x10);
			if (isr[j]) {
				isr_set = true;
				for (unsigned long b = isr[j]; b; b &= b - 1)
					apic_eoi();
			}
			if (irr[j])
				irr_set = true;
		}
		if (isr_set)
			continue;
		if (!irr_set)
			return;
	}
	// Two 256-bit maps of 32-bit registers, printed high word first.
	pr_warn("APIC: Stale IRR: %08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx ISR: %08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx\n",
		irr[7], irr[6], irr[5], irr[4], irr[3], irr[2], irr[1], irr[0], isr[7], isr[6], isr[5], isr[4],
		isr[3], isr[2], isr[1], isr[0]);
}

void setup_local_APIC(void)
{
	unsigned int cpu = smp_processor_id();
	u32 value;

	if (disable_apic) {
		disable_ioapic_support();
		return;
	}
	value = apic_read(APIC_SPIV);
	apic_write(APIC_SPIV, value & ~APIC_SPIV_APIC_ENABLED);

	BUG_ON(!apic->apic_id_registered());
	apic->init_apic_ldr();

	value = apic_read(APIC_TASKPRI) & ~APIC_TPRI_MASK;
	apic_write(APIC_TASKPRI, value | 0x10);

	apic_pending_intr_clear();

	value = apic_read(APIC_SPIV) & ~APIC_VECTOR_MASK;
	apic_write(APIC_SPIV, value | APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR);

	// perf_events_lapic_init: the performance-event service programs its
	// LVT entry here once it exists.

	value = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (!cpu && (!value || skip_ioapic_setup)) {
		value = APIC_DM_EXTINT;
		apic_printk(APIC_VERBOSE, KERN_INFO "enabled ExtINT on CPU#%d\n", cpu);
	} else {
		value = APIC_DM_EXTINT | APIC_LVT_MASKED;
		apic_printk(APIC_VERBOSE, KERN_INFO "masked ExtINT on CPU#%d\n", cpu);
	}
	apic_write(APIC_LVT0, value);

	if ((!cpu && apic_extnmi != APIC_EXTNMI_NONE) || apic_extnmi == APIC_EXTNMI_ALL)
		value = APIC_DM_NMI;
	else
		value = APIC_DM_NMI | APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
	// cmci_recheck: the machine-check service re-checks CMCI on CPU 0
	// here once it exists.
}

void lapic_setup_esr(void)
{
	u32 oldvalue, value, maxlvt;

	if (apic->disable_esr) {
		pr_info("Leaving ESR disabled.\n");
		return;
	}
	maxlvt = (u32)lapic_get_maxlvt();
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	oldvalue = apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	value = apic_read(APIC_ESR);
	if (value != oldvalue)
		apic_printk(APIC_VERBOSE, "ESR value before enabling vector: 0x%08x  after: 0x%08x\n", oldvalue,
			    value);
}

void apic_pm_activate(void);

void apic_ap_setup(void)
{
	setup_local_APIC();
	lapic_setup_esr();
	apic_pm_activate();
}

void __init apic_intr_mode_select(void)
{
	if (disable_apic) {
		pr_info("APIC disabled via kernel command line\n");
		apic_intr_mode = APIC_PIC;
		return;
	}
	if (!boot_cpu_has_apic()) {
		disable_apic = 1;
		pr_info("APIC disabled by BIOS\n");
		apic_intr_mode = APIC_PIC;
		return;
	}
	if (!smp_found_config) {
		disable_ioapic_support();
		if (!acpi_lapic) {
			pr_info("APIC: ACPI MADT or MP tables are not detected\n");
			apic_intr_mode = APIC_VIRTUAL_WIRE_NO_CONFIG;
			return;
		}
		apic_intr_mode = APIC_VIRTUAL_WIRE;
		return;
	}
	if (!setup_max_cpus) {
		pr_info("APIC: SMP mode deactivated\n");
		apic_intr_mode = APIC_SYMMETRIC_IO_NO_ROUTING;
		return;
	}
	if (read_apic_id() != boot_cpu_physical_apicid)
		panic("Boot APIC ID in local APIC unexpected (%d vs %d)", read_apic_id(), boot_cpu_physical_apicid);
	apic_intr_mode = APIC_SYMMETRIC_IO;
}

void __init apic_intr_mode_init(void)
{
	bool upmode = false;

	switch (apic_intr_mode) {
	case APIC_PIC:
		pr_info("APIC: Keep in PIC mode(8259)\n");
		return;
	case APIC_VIRTUAL_WIRE:
		pr_info("APIC: Switch to virtual wire mode setup\n");
		break;
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		pr_info("APIC: Switch to virtual wire mode setup with no configuration\n");
		upmode = true;
		break;
	case APIC_SYMMETRIC_IO:
		pr_info("APIC: Switch to symmetric I/O mode setup\n");
		break;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		pr_info("APIC: Switch to symmetric I/O mode setup in no SMP routine\n");
		break;
	}
	default_setup_apic_routing();
	if (x86_platform.apic_post_init)
		x86_platform.apic_post_init();

	if (upmode) {
		apic_write(APIC_ID, apic->set_apic_id(boot_cpu_physical_apicid));
		memset(phys_cpu_present_map, 0, sizeof(phys_cpu_present_map));
		__set_bit(boot_cpu_physical_apicid, phys_cpu_present_map);
	}
	setup_local_APIC();
	enable_IO_APIC();
	lapic_setup_esr();
	apic_pm_activate();
	// irq_remap_enable_fault_handling: interrupt remapping, once it exists.
	setup_IO_APIC();
	lapic_update_legacy_vectors();
}

void handle_spurious_interrupt(u8 vector)
{
	u32 v;

	inc_irq_stat(irq_spurious_count);
	if (vector == SPURIOUS_APIC_VECTOR) {
		pr_info("Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n",
			smp_processor_id());
		return;
	}
	v = apic_read(APIC_ISR + ((vector & ~0x1fu) >> 1));
	if (v & (1u << (vector & 0x1f))) {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", vector, smp_processor_id());
		apic_eoi();
	} else {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", vector, smp_processor_id());
	}
}

void __sysvec_error_interrupt(void)
{
	static const char *const error_interrupt_reason[] = {
		"Send CS error",       "Receive CS error",	  "Send accept error",	     "Receive accept error",
		"Redirectable IPI",    "Send illegal vector", "Received illegal vector", "Illegal register address",
	};
	u32 v, i = 0;

	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	apic_eoi();
	atomic_inc(&irq_err_count);

	apic_printk(APIC_DEBUG, KERN_DEBUG "APIC error on CPU%d: %02x", smp_processor_id(), v);
	v &= 0xff;
	while (v) {
		if (v & 0x1)
			apic_printk(APIC_DEBUG, KERN_CONT " : %s", error_interrupt_reason[i]);
		i++;
		v >>= 1;
	}
	apic_printk(APIC_DEBUG, KERN_CONT "\n");
}

void sync_Arb_IDs(void)
{
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD || APIC_LVR_VERSION(apic_read(APIC_LVR)) >= 0x14)
		return;
	apic->wait_icr_idle();
	apic_printk(APIC_DEBUG, KERN_INFO "Synchronizing Arb IDs.\n");
	apic_write(APIC_ICR, APIC_DEST_ALLINC | APIC_INT_LEVELTRIG | APIC_DM_INIT);
}

void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar)
{
	memset(msg, 0, sizeof(*msg));
	msg->address_lo = 0xfee00000u | (apic->dest_mode_logical ? (1u << 2) : 0) |
			  ((cfg->dest_apicid & 0xffu) << 12);
	msg->data = cfg->vector & 0xffu;
	if (dmar)
		msg->address_hi = cfg->dest_apicid & ~0xffu;
	else if (virt_ext_dest_id && cfg->dest_apicid < 0x8000)
		msg->address_lo |= ((cfg->dest_apicid >> 8) & 0x7fu) << 5;
	else
		WARN_ON_ONCE(cfg->dest_apicid > 0xff);
}

u32 x86_msi_msg_get_destid(struct msi_msg *msg, bool extid)
{
	u32 dest = (msg->address_lo >> 12) & 0xffu;

	if (extid)
		dest |= msg->address_hi & ~0xffu;
	return dest;
}

void __init apic_set_eoi_write(void (*eoi_write)(u32 reg, u32 v))
{
	for (unsigned int i = 0; i < nr_apic_drivers; i++) {
		struct apic *drv = apic_drivers[i];
		if (WARN_ON(drv->eoi_write == eoi_write))
			continue;
		drv->native_eoi_write = drv->eoi_write;
		drv->eoi_write = eoi_write;
	}
}

// One system-wide owner per extended LVT offset; 0 is unassigned.
static atomic_t eilvt_offsets[4];

static bool eilvt_entry_is_changeable(u32 old, u32 newv)
{
	return (old & APIC_LVT_MASKED) || newv == APIC_LVT_MASKED || (newv & ~APIC_LVT_MASKED) == old;
}

static u32 reserve_eilvt_offset(int offset, u32 newv)
{
	u32 rsvd, vector;

	if (offset >= 4)
		return ~0u;
	rsvd = (u32)atomic_read(&eilvt_offsets[offset]);
	do {
		vector = rsvd & ~APIC_LVT_MASKED;
		if (vector && !eilvt_entry_is_changeable(vector, newv))
			return rsvd;
	} while (!atomic_try_cmpxchg(&eilvt_offsets[offset], (int *)&rsvd, (int)newv));

	rsvd = newv & ~APIC_LVT_MASKED;
	if (rsvd && rsvd != vector)
		pr_info("LVT offset %d assigned for vector 0x%02x\n", offset, rsvd);
	return newv;
}

int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask)
{
	unsigned long reg = APIC_EILVTn(offset);
	u32 newv, old, reserved;

	newv = ((u32)mask << 16) | ((u32)msg_type << 8) | vector;
	old = apic_read((u32)reg);
	reserved = reserve_eilvt_offset(offset, newv);
	if (reserved != newv) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on another cpu\n",
		       smp_processor_id(), reg, offset, newv, reserved);
		return -EINVAL;
	}
	if (!eilvt_entry_is_changeable(old, newv)) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on this cpu\n",
		       smp_processor_id(), reg, offset, newv, old);
		return -EBUSY;
	}
	apic_write((u32)reg, newv);
	return 0;
}

// ---- Shutdown, virtual-wire restore, suspend and resume ----

// Boot CPU only; written at set-up, suspend and resume.
static struct {
	int active;
	u32 apic_id, apic_taskpri, apic_ldr, apic_dfr, apic_spiv, apic_lvtt, apic_lvtpc, apic_lvt0, apic_lvt1,
		apic_lvterr, apic_tmict, apic_tdcr, apic_thmr, apic_cmci;
} apic_pm_state;

void apic_pm_activate(void)
{
	apic_pm_state.active = 1;
}

void apic_soft_disable(void)
{
	clear_local_APIC();
	apic_write(APIC_SPIV, apic_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
}

void disable_local_APIC(void)
{
	if (!x2apic_mode && !apic_phys)
		return;
	apic_soft_disable();
}

void lapic_shutdown(void)
{
	unsigned long flags;

	if (!boot_cpu_has_apic() && (!smp_found_config || disable_apic))
		return;
	local_irq_save(flags);
	disable_local_APIC();
	local_irq_restore(flags);
}

// Back to the virtual-wire arrangement the firmware and the next kernel
// expect.
void disconnect_bsp_APIC(int virt_wire_setup)
{
	u32 value = apic_read(APIC_SPIV);

	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED | 0xf;
	apic_write(APIC_SPIV, value);

	if (!virt_wire_setup) {
		value = apic_read(APIC_LVT0) & 0xfffe08ffu;
		value |= APIC_SEND_PENDING | APIC_LVT_REMOTE_IRR | APIC_DM_EXTINT;
		apic_write(APIC_LVT0, value);
	} else {
		apic_write(APIC_LVT0, APIC_LVT_MASKED);
	}
	value = apic_read(APIC_LVT1) & 0xfffe08ffu;
	value |= APIC_SEND_PENDING | APIC_LVT_REMOTE_IRR | APIC_DM_NMI;
	apic_write(APIC_LVT1, value);
}

int lapic_suspend(void)
{
	unsigned long flags;
	int maxlvt;

	if (!apic_pm_state.active)
		return 0;
	maxlvt = lapic_get_maxlvt();
	apic_pm_state.apic_id = apic_read(APIC_ID);
	apic_pm_state.apic_taskpri = apic_read(APIC_TASKPRI);
	apic_pm_state.apic_ldr = apic_read(APIC_LDR);
	apic_pm_state.apic_dfr = apic_read(APIC_DFR);
	apic_pm_state.apic_spiv = apic_read(APIC_SPIV);
	apic_pm_state.apic_lvtt = apic_read(APIC_LVTT);
	if (maxlvt >= 4)
		apic_pm_state.apic_lvtpc = apic_read(APIC_LVTPC);
	apic_pm_state.apic_lvt0 = apic_read(APIC_LVT0);
	apic_pm_state.apic_lvt1 = apic_read(APIC_LVT1);
	apic_pm_state.apic_lvterr = apic_read(APIC_LVTERR);
	apic_pm_state.apic_tmict = apic_read(APIC_TMICT);
	apic_pm_state.apic_tdcr = apic_read(APIC_TDCR);
	if (maxlvt >= 5)
		apic_pm_state.apic_thmr = apic_read(APIC_LVTTHMR);
	if (maxlvt >= 6)
		apic_pm_state.apic_cmci = apic_read(APIC_LVTCMCI);

	local_irq_save(flags);
	mask_ioapic_entries();
	disable_local_APIC();
	// irq_remapping_disable: interrupt remapping, once it exists.
	local_irq_restore(flags);
	return 0;
}

void lapic_resume(void)
{
	unsigned long flags;
	int maxlvt;

	if (!apic_pm_state.active)
		return;
	local_irq_save(flags);
	mask_ioapic_entries();
	legacy_pic->mask_all();
	// x2APIC mode is never entered here (no x2APIC support yet), so only
	// the xAPIC base is rewritten.
	if (boot_cpu_data.x86 >= 6) {
		u64 base = native_read_msr(MSR_IA32_APICBASE);
		base &= 0xfffu;
		base |= (1u << 11) | (mp_lapic_addr & ~0xfffUL);
		native_write_msr(MSR_IA32_APICBASE, base);
	}
	maxlvt = lapic_get_maxlvt();
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	apic_write(APIC_ID, apic_pm_state.apic_id);
	apic_write(APIC_DFR, apic_pm_state.apic_dfr);
	apic_write(APIC_LDR, apic_pm_state.apic_ldr);
	apic_write(APIC_TASKPRI, apic_pm_state.apic_taskpri);
	apic_write(APIC_SPIV, apic_pm_state.apic_spiv);
	apic_write(APIC_LVT0, apic_pm_state.apic_lvt0);
	apic_write(APIC_LVT1, apic_pm_state.apic_lvt1);
	if (maxlvt >= 5)
		apic_write(APIC_LVTTHMR, apic_pm_state.apic_thmr);
	if (maxlvt >= 6)
		apic_write(APIC_LVTCMCI, apic_pm_state.apic_cmci);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, apic_pm_state.apic_lvtpc);
	apic_write(APIC_LVTT, apic_pm_state.apic_lvtt);
	apic_write(APIC_TDCR, apic_pm_state.apic_tdcr);
	apic_write(APIC_TMICT, apic_pm_state.apic_tmict);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, apic_pm_state.apic_lvterr);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	local_irq_restore(flags);
}

static struct syscore_ops lapic_syscore_ops = {
	.suspend = lapic_suspend,
	.resume = lapic_resume,
};

static int __init init_lapic_sysfs(void)
{
	if (boot_cpu_has_apic())
		register_syscore_ops(&lapic_syscore_ops);
	return 0;
}
core_initcall(init_lapic_sysfs);

static struct resource lapic_resource = {
	.name = "Local APIC",
	.flags = IORESOURCE_MEM | IORESOURCE_BUSY,
};

static int __init lapic_insert_resource(void)
{
	if (!apic_phys)
		return -1;
	lapic_resource.start = apic_phys;
	lapic_resource.end = apic_phys + PAGE_SIZE - 1;
	insert_resource(&iomem_resource, &lapic_resource);
	return 0;
}
late_initcall(lapic_insert_resource);
