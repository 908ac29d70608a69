// User memory for the host build: ordinary memory, with the lowest 64 KiB
// standing for unmapped user addresses that fault.
#include <cstdlib>
#include <cstring>

#include <arch/desc.h>

extern "C" {

static bool faults(const void *p)
{
	return (unsigned long)p < 0x10000;
}

unsigned long raw_copy_from_user(void *to, const void *from, unsigned long n)
{
	if (faults(from))
		return n;
	std::memcpy(to, from, n);
	return 0;
}

unsigned long raw_copy_to_user(void *to, const void *from, unsigned long n)
{
	if (faults(to))
		return n;
	std::memcpy(to, from, n);
	return 0;
}

// The per-CPU head and CR4 shadow of the boot code; the host tests never
// switch tasks or change CR4.
#include <arch/setup.h>
struct fixed_percpu_data fixed_percpu_data;
// The FPU configuration the boot discovery fills; empty on the host.
#include <arch/fpu.h>
struct fpu_state_config fpu_user_cfg;
bool x86_fsgsbase_enabled;
unsigned long cr4_shadow;

// Reached only for the calling thread's own segments, which the host
// tests never change.
void asm_load_gs_index(unsigned int)
{
	std::abort();
}

// New tasks are never started on the host.
void ret_from_fork(void)
{
	std::abort();
}

// Tasks never switch, fork or exec on the host: their FPU state is never
// touched.
void switch_fpu_prepare(struct task_struct *, unsigned int)
{
	std::abort();
}

void switch_fpu_finish(struct task_struct *)
{
	std::abort();
}

int fpu_clone(struct task_struct *, unsigned long, bool)
{
	std::abort();
}

void fpu_flush_thread(void)
{
	std::abort();
}

// Tasks never fork on the host, so no I/O bitmap is ever shared, and the
// TSS a switch would touch is never used.
void io_bitmap_share(struct task_struct *)
{
	std::abort();
}

struct tss_struct cpu_tss_rw;

// The XSAVE permission codes of arch_prctl are exercised by a user
// program in the booted kernel, not here.
long fpu_xstate_prctl(int, unsigned long)
{
	std::abort();
}

}
