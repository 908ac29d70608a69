// Page-table layout, entry flags and the kernel's fixed virtual layout.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define PMD_SHIFT 21
#define PMD_SIZE (1UL << PMD_SHIFT)
#define PMD_MASK (~(PMD_SIZE - 1))
#define PUD_SHIFT 30
#define PGDIR_SHIFT 39
#define PTRS_PER_PGD 512
#define PTRS_PER_PUD 512
#define PTRS_PER_PMD 512
#define PTRS_PER_PTE 512

#define _PAGE_PRESENT (1UL << 0)
#define _PAGE_RW (1UL << 1)
#define _PAGE_USER (1UL << 2)
#define _PAGE_PWT (1UL << 3)
#define _PAGE_PCD (1UL << 4)
#define _PAGE_ACCESSED (1UL << 5)
#define _PAGE_DIRTY (1UL << 6)
#define _PAGE_PSE (1UL << 7)
#define _PAGE_GLOBAL (1UL << 8)
#define _PAGE_SPECIAL (1UL << 9)
#define _PAGE_NX (1UL << 63)

// Entries of kernel page-table pages: present, writable, accessed, dirty.
#define _KERNPG_TABLE_NOENC 0x63UL
// The same plus user: the kernel's top levels allow user entries below.
#define _PAGE_TABLE_NOENC 0x67UL
// 2 MiB kernel pages: present, writable, accessed, dirty, large, global.
#define __PAGE_KERNEL_LARGE_EXEC 0x1e3UL
#define __PAGE_KERNEL_LARGE_EXEC_NOGLOBAL 0xe3UL

#define __START_KERNEL_map 0xffffffff80000000UL
#define __START_KERNEL 0xffffffff81000000UL
#define LOAD_PHYSICAL_ADDR 0x1000000UL
#define MAX_PHYSMEM_BITS 46
#define __PHYSICAL_MASK_SHIFT 52
#define PAGE_OFFSET_BASE_DEFAULT 0xffff888000000000UL

#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & PAGE_MASK)
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))

typedef u64 pgdval_t;
typedef u64 pudval_t;
typedef u64 pmdval_t;
typedef u64 pteval_t;

__BEGIN_DECLS
extern unsigned long phys_base;
extern unsigned long page_offset_base;
extern u64 physical_mask;
extern u64 __supported_pte_mask;
extern u64 sme_me_mask;
extern u64 early_pmd_flags;
extern pgdval_t early_top_pgt[];
extern pgdval_t init_top_pgt[];
extern pudval_t level3_kernel_pgt[];
extern pmdval_t level2_kernel_pgt[];
extern pmdval_t level2_fixmap_pgt[];
extern pteval_t level1_fixmap_pgt[];
extern pmdval_t early_dynamic_pgts[][512];
extern unsigned int next_early_pgt;
__END_DECLS

#define EARLY_DYNAMIC_PAGE_TABLES 64

static inline unsigned long __phys_addr_nodebug(unsigned long x)
{
	return x >= __START_KERNEL_map ? x - __START_KERNEL_map + phys_base : x - page_offset_base;
}
#define __pa(x) __phys_addr_nodebug((unsigned long)(x))
#define __va(x) ((void *)((unsigned long)(x) + page_offset_base))
