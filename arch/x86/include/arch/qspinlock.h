// x86 side of the queued spinlock: the test-and-set fallback switch for
// guests without paravirtual spinlocks, and the paravirtual slow path.
#pragma once

#include <orvek/jump_label.h>
#include <orvek/spinlock.h>

__BEGIN_DECLS
// Enabled (the default) means contended spinlocks use a test-and-set loop;
// native_pv_lock_init disables it when the boot CPU is not a guest.
extern struct static_key_true virt_spin_lock_key;
void native_pv_lock_init(void);

// Paravirtual slow path and its helpers (guests that install them).
void __pv_init_lock_hash(void);
void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void __pv_queued_spin_unlock(struct qspinlock *lock);
void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked);
__END_DECLS

// Until the code patcher exists a key is its count; these writes are made
// at boot or by tests on one CPU.
static inline void virt_spin_lock_key_set(bool enabled)
{
	atomic_set(&virt_spin_lock_key.key.enabled, enabled ? 1 : 0);
}
