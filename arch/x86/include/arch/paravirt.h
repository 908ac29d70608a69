// Paravirtual operation tables: entry points a hypervisor guest may
// replace at boot. Until the code patcher exists every call site calls
// through the table.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct qspinlock;

struct pv_lock_ops {
	void (*queued_spin_lock_slowpath)(struct qspinlock *lock, u32 val);
	void (*queued_spin_unlock)(struct qspinlock *lock);
	// Halts this vCPU while *ptr == val, until kicked (spurious returns
	// are allowed).
	void (*wait)(u8 *ptr, u8 val);
	void (*kick)(int cpu);
	bool (*vcpu_is_preempted)(long cpu);
};

struct paravirt_patch_template {
	struct pv_lock_ops lock;
};

__BEGIN_DECLS
// Written once at boot, before a second CPU runs.
extern struct paravirt_patch_template pv_ops;

void paravirt_nop_wait(u8 *ptr, u8 val);
void paravirt_nop_kick(int cpu);
bool paravirt_vcpu_is_preempted_false(long cpu);
__END_DECLS

static __always_inline void pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	pv_ops.lock.queued_spin_lock_slowpath(lock, val);
}
static __always_inline void pv_queued_spin_unlock(struct qspinlock *lock)
{
	pv_ops.lock.queued_spin_unlock(lock);
}
static __always_inline void pv_wait(u8 *ptr, u8 val)
{
	pv_ops.lock.wait(ptr, val);
}
static __always_inline void pv_kick(int cpu)
{
	pv_ops.lock.kick(cpu);
}
static __always_inline bool pv_vcpu_is_preempted(long cpu)
{
	return pv_ops.lock.vcpu_is_preempted(cpu);
}
