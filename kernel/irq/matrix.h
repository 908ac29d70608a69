// Layout of the vector matrix, shared with its tests.
#pragma once

#include <orvek/bitops.h>
#include <orvek/types.h>

#define IRQ_MATRIX_BITS 256
#define IRQ_MATRIX_SIZE (BITS_TO_LONGS(IRQ_MATRIX_BITS))

// One CPU's vectors. available counts neither system nor managed vectors.
struct cpumap {
	unsigned int available;
	unsigned int allocated;
	unsigned int managed;
	unsigned int managed_allocated;
	bool initialized;
	bool online;
	unsigned long alloc_map[IRQ_MATRIX_SIZE];
	unsigned long managed_map[IRQ_MATRIX_SIZE];
};

// Global counters count online CPUs only. Guarded by the caller's vector
// lock.
struct irq_matrix {
	unsigned int matrix_bits;
	unsigned int alloc_start;
	unsigned int alloc_end;
	unsigned int alloc_size;
	unsigned int global_available;
	unsigned int global_reserved;
	unsigned int systembits_inalloc;
	unsigned int total_allocated;
	unsigned int online_maps;
	struct cpumap *maps; // per-CPU
	unsigned long scratch_map[IRQ_MATRIX_SIZE];
	unsigned long system_map[IRQ_MATRIX_SIZE];
};
