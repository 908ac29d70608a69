// Per-CPU variables: one copy per possible processor. A per-CPU pointer
// points into the first copy's address range; adding a processor's
// offset gives that processor's copy.
#pragma once

#include <orvek/compiler.h>
#include <orvek/config.h>
#include <orvek/gfp.h>
#include <orvek/smp.h>
#include <orvek/types.h>

#define PERCPU_SECTION ".data..percpu"
#ifdef ORVEK_HOST_TEST
// The host linker names a section's bounds only for identifier names.
#undef PERCPU_SECTION
#define PERCPU_SECTION "orvek_percpu"
#endif

#define DEFINE_PER_CPU(type, name) __section(PERCPU_SECTION) __typeof__(type) name
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name
#define DEFINE_PER_CPU_ALIGNED(type, name) __section(PERCPU_SECTION) __aligned(64) __typeof__(type) name

__BEGIN_DECLS
extern unsigned long __per_cpu_offset[NR_CPUS];
void *__alloc_percpu(size_t size, size_t align);
void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void free_percpu(void *ptr);
__END_DECLS

// The address is hidden from the compiler: a processor's copy lies outside
// the object the per-CPU pointer names, and object-size reasoning about
// that pointer would be wrong.
#define RELOC_HIDE(ptr, off)                                  \
	({                                                    \
		unsigned long __ptr;                          \
		__asm__("" : "=r"(__ptr) : "0"(ptr));         \
		(__typeof__(ptr))(__ptr + (off));             \
	})
#define per_cpu_ptr(ptr, cpu) RELOC_HIDE(ptr, __per_cpu_offset[cpu])
#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), cpu))
#define raw_cpu_ptr(ptr) per_cpu_ptr(ptr, raw_smp_processor_id())
#define this_cpu_ptr(ptr) raw_cpu_ptr(ptr)

#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), alignof(type)))
#define alloc_percpu_gfp(type, gfp) ((type *)__alloc_percpu_gfp(sizeof(type), alignof(type), gfp))

// Single operations on this processor's copy, safe against preemption.
#define this_cpu_read(pcp) ({ preempt_disable(); __typeof__(pcp) __v = *raw_cpu_ptr(&(pcp)); preempt_enable(); __v; })
#define this_cpu_write(pcp, val)                  \
	do {                                      \
		preempt_disable();                \
		*raw_cpu_ptr(&(pcp)) = (val);     \
		preempt_enable();                 \
	} while (0)
#define this_cpu_add(pcp, val)                    \
	do {                                      \
		preempt_disable();                \
		*raw_cpu_ptr(&(pcp)) += (val);    \
		preempt_enable();                 \
	} while (0)
#define this_cpu_sub(pcp, val) this_cpu_add(pcp, -(val))
#define this_cpu_inc(pcp) this_cpu_add(pcp, 1)
#define this_cpu_dec(pcp) this_cpu_add(pcp, -1)
#define __this_cpu_read(pcp) (*raw_cpu_ptr(&(pcp)))
#define __this_cpu_write(pcp, val) (*raw_cpu_ptr(&(pcp)) = (val))
#define __this_cpu_add(pcp, val) (*raw_cpu_ptr(&(pcp)) += (val))
#define __this_cpu_inc(pcp) __this_cpu_add(pcp, 1)
#define __this_cpu_dec(pcp) __this_cpu_add(pcp, -1)


__BEGIN_DECLS
void setup_per_cpu_areas(void);
__END_DECLS
