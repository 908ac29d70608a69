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

// ---- The per-CPU allocator's first chunk and its layout ----

#define PCPU_MIN_ALLOC_SHIFT 2
#define PCPU_MIN_ALLOC_SIZE (1 << PCPU_MIN_ALLOC_SHIFT)
#define PCPU_BITMAP_BLOCK_SIZE 4096
#define PCPU_BITMAP_BLOCK_BITS (PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT)
#define PCPU_MIN_UNIT_SIZE (32 << 10)
#define PERCPU_DYNAMIC_EARLY_SIZE (12 << 10)
#define PCPU_MIN_ALLOC_MAX_CPUS 8192 // a unit without a processor is marked with this
#define PERCPU_MODULE_RESERVE (8 << 10)
#define PERCPU_DYNAMIC_RESERVE (28 << 10)

struct pcpu_group_info {
	int nr_units;              // units in the group, possibly more than processors
	unsigned long base_offset; // offset of the first unit from the chunk base
	unsigned int *cpu_map;     // processor of each unit, or PCPU_MIN_ALLOC_MAX_CPUS
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size; // bytes of this record, for freeing
	int nr_groups;
	struct pcpu_group_info groups[];
};

enum pcpu_fc {
	PCPU_FC_AUTO = 0,
	PCPU_FC_EMBED = 1,
	PCPU_FC_PAGE = 2,
	PCPU_FC_NR = 3,
};

typedef int(pcpu_fc_cpu_distance_fn_t)(unsigned int from, unsigned int to);
typedef int(pcpu_fc_cpu_to_node_fn_t)(int cpu);

__BEGIN_DECLS
extern char __per_cpu_start[];
extern char __per_cpu_end[];
extern char __per_cpu_load[];
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;
extern enum pcpu_fc pcpu_chosen_fc;
extern const char *const pcpu_fc_names[PCPU_FC_NR];

struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size,
					      pcpu_fc_cpu_distance_fn_t *cpu_distance_fn);
void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t *cpu_distance_fn, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);
int pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai);

void *__alloc_reserved_percpu(size_t size, size_t align);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
bool is_kernel_percpu_address(unsigned long addr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
unsigned long pcpu_nr_pages(void);
void setup_per_cpu_areas(void);
__END_DECLS
