// Paravirtual lock operations with their native defaults, and the switch
// between the queued slow path and the test-and-set fallback.
#include <arch/paravirt.h>
#include <arch/qspinlock.h>
#include <arch/setup.h>
#include <orvek/init.h>
#include <orvek/spinlock.h>

// CPUID leaf 1 ECX bit 31: the processor is a virtual machine's.
#define CPUID_1_ECX_WORD 2
#define CPUID_1_ECX_HYPERVISOR 31

extern "C" {

void paravirt_nop_wait(u8 *ptr, u8 val)
{
	(void)ptr;
	(void)val;
}

void paravirt_nop_kick(int cpu)
{
	(void)cpu;
}

bool paravirt_vcpu_is_preempted_false(long cpu)
{
	(void)cpu;
	return false;
}

struct paravirt_patch_template pv_ops = {
	.lock = {
		.queued_spin_lock_slowpath = native_queued_spin_lock_slowpath,
		.queued_spin_unlock = native_queued_spin_unlock,
		.wait = paravirt_nop_wait,
		.kick = paravirt_nop_kick,
		.vcpu_is_preempted = paravirt_vcpu_is_preempted_false,
	},
};

DEFINE_STATIC_KEY_TRUE(virt_spin_lock_key);

// Boot CPU, before a second CPU runs: bare metal gets the fair queue.
void __init native_pv_lock_init(void)
{
	if (!(boot_cpu_data.x86_capability[CPUID_1_ECX_WORD] & (1u << CPUID_1_ECX_HYPERVISOR)))
		virt_spin_lock_key_set(false);
}

} // extern "C"
