// Page-table entry types and the kernel's protections, 4-level paging.
#pragma once

#include <arch/pgtable.h>

#define PUD_SIZE (1UL << PUD_SHIFT)
#define PUD_MASK (~(PUD_SIZE - 1))
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)

// Physical frame bits of an entry.
#define PTE_PFN_MASK ((pteval_t)(physical_mask & PAGE_MASK))
#define PMD_PFN_MASK ((pmdval_t)(physical_mask & PMD_MASK))
#define PUD_PFN_MASK ((pudval_t)(physical_mask & PUD_MASK))
// Protection bits of an entry (everything but the frame).
#define PTE_FLAGS_MASK (~PTE_PFN_MASK)

typedef u64 pgprotval_t;
typedef struct { pgprotval_t pgprot; } pgprot_t;
typedef struct { pteval_t pte; } pte_t;
typedef struct { pmdval_t pmd; } pmd_t;
typedef struct { pudval_t pud; } pud_t;
typedef struct { pgdval_t pgd; } pgd_t;

#define pgprot_val(x) ((x).pgprot)
#define __pgprot(x) ((pgprot_t){(x)})
#define pte_val(x) ((x).pte)
#define pmd_val(x) ((x).pmd)
#define pud_val(x) ((x).pud)
#define pgd_val(x) ((x).pgd)
#define __pte(x) ((pte_t){(x)})
#define __pmd(x) ((pmd_t){(x)})
#define __pud(x) ((pud_t){(x)})
#define __pgd(x) ((pgd_t){(x)})

// Cache-control bits of a 4 KiB entry; a large entry keeps PAT at bit 12.
#define _PAGE_PAT (1UL << 7)
#define _PAGE_PAT_LARGE (1UL << 12)
#define _PAGE_CACHE_MASK (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT)
#define _PAGE_LARGE_CACHE_MASK (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT_LARGE)

#define _PAGE_TABLE (_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_DIRTY)
#define _KERNPG_TABLE (_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY)

#define __PAGE_KERNEL_EXEC (_PAGE_PRESENT | _PAGE_RW | _PAGE_DIRTY | _PAGE_ACCESSED | _PAGE_GLOBAL)
#define __PAGE_KERNEL (__PAGE_KERNEL_EXEC | _PAGE_NX)
#define __PAGE_KERNEL_RO (__PAGE_KERNEL & ~_PAGE_RW)
#define __PAGE_KERNEL_RX (__PAGE_KERNEL_EXEC & ~_PAGE_RW)
#define __PAGE_KERNEL_NOCACHE (__PAGE_KERNEL | _PAGE_PCD | _PAGE_PWT)
#define __PAGE_KERNEL_LARGE (__PAGE_KERNEL | _PAGE_PSE)

// Kernel protections limited to what the processor supports.
#define PAGE_KERNEL __pgprot(__PAGE_KERNEL & __supported_pte_mask)
#define PAGE_KERNEL_EXEC __pgprot(__PAGE_KERNEL_EXEC & __supported_pte_mask)
#define PAGE_KERNEL_RO __pgprot(__PAGE_KERNEL_RO & __supported_pte_mask)
#define PAGE_KERNEL_RX __pgprot(__PAGE_KERNEL_RX & __supported_pte_mask)
#define PAGE_KERNEL_NOCACHE __pgprot(__PAGE_KERNEL_NOCACHE & __supported_pte_mask)
#define PAGE_KERNEL_LARGE __pgprot(__PAGE_KERNEL_LARGE & __supported_pte_mask)
#define PAGE_KERNEL_IO __pgprot(__PAGE_KERNEL & __default_kernel_pte_mask & __supported_pte_mask)
#define PAGE_KERNEL_IO_NOCACHE __pgprot(__PAGE_KERNEL_NOCACHE & __default_kernel_pte_mask & __supported_pte_mask)

// The fixed virtual layout: direct map, vmalloc space and the virtual
// memory map. Never randomised.
#define VMALLOC_BASE_DEFAULT 0xffffc90000000000UL
#define VMEMMAP_BASE_DEFAULT 0xffffea0000000000UL
#define VMEMMAP_START vmemmap_base
#define MODULES_VADDR 0xffffffffa0000000UL
#define MODULES_END 0xffffffffff000000UL

__BEGIN_DECLS
extern unsigned long vmalloc_base;
extern unsigned long vmemmap_base;
extern u64 __default_kernel_pte_mask;
// Highest frame (exclusive) the direct map covers.
extern unsigned long max_pfn_mapped;
// Non-zero once the page allocator owns free memory.
extern int after_bootmem;
// A zeroed page for a kernel page table (memblock during boot, the page
// allocator afterwards), or null.
void *alloc_low_page(void);
__END_DECLS

#define pgd_index(a) (((a) >> PGDIR_SHIFT) & (PTRS_PER_PGD - 1))
#define pud_index(a) (((a) >> PUD_SHIFT) & (PTRS_PER_PUD - 1))
#define pmd_index(a) (((a) >> PMD_SHIFT) & (PTRS_PER_PMD - 1))
#define pte_index(a) (((a) >> PAGE_SHIFT) & (PTRS_PER_PTE - 1))

static inline bool pgd_none(pgd_t p) { return !pgd_val(p); }
// An upper entry with only accessed or dirty set holds nothing.
static inline bool pud_none(pud_t p) { return !(pud_val(p) & ~(pudval_t)(_PAGE_ACCESSED | _PAGE_DIRTY)); }
static inline bool pmd_none(pmd_t p) { return !(pmd_val(p) & ~(pmdval_t)(_PAGE_ACCESSED | _PAGE_DIRTY)); }
static inline bool pte_none(pte_t p) { return !pte_val(p); }
static inline bool pud_present(pud_t p) { return pud_val(p) & _PAGE_PRESENT; }
static inline bool pmd_present(pmd_t p) { return pmd_val(p) & _PAGE_PRESENT; }
static inline bool pte_present(pte_t p) { return pte_val(p) & _PAGE_PRESENT; }
static inline bool pud_large(pud_t p) { return (pud_val(p) & (_PAGE_PSE | _PAGE_PRESENT)) == (_PAGE_PSE | _PAGE_PRESENT); }
static inline bool pmd_large(pmd_t p) { return (pmd_val(p) & (_PAGE_PSE | _PAGE_PRESENT)) == (_PAGE_PSE | _PAGE_PRESENT); }

// Table pages are reached through the direct map.
static inline pud_t *pgd_page_vaddr(pgd_t p) { return (pud_t *)__va(pgd_val(p) & PTE_PFN_MASK); }
static inline pmd_t *pud_pgtable(pud_t p) { return (pmd_t *)__va(pud_val(p) & PTE_PFN_MASK); }
static inline pte_t *pmd_page_vaddr(pmd_t p) { return (pte_t *)__va(pmd_val(p) & PTE_PFN_MASK); }

static inline pgd_t *pgd_offset_pgd(pgd_t *pgd, unsigned long a) { return pgd + pgd_index(a); }
#define pgd_offset_k(a) pgd_offset_pgd((pgd_t *)init_top_pgt, (a))
static inline pud_t *pud_offset(pgd_t *pgd, unsigned long a) { return pgd_page_vaddr(*pgd) + pud_index(a); }
static inline pmd_t *pmd_offset(pud_t *pud, unsigned long a) { return pud_pgtable(*pud) + pmd_index(a); }
static inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long a) { return pmd_page_vaddr(*pmd) + pte_index(a); }

static inline void set_pgd(pgd_t *p, pgd_t v) { WRITE_ONCE(p->pgd, v.pgd); }
static inline void set_pud(pud_t *p, pud_t v) { WRITE_ONCE(p->pud, v.pud); }
static inline void set_pmd(pmd_t *p, pmd_t v) { WRITE_ONCE(p->pmd, v.pmd); }
static inline void set_pte(pte_t *p, pte_t v) { WRITE_ONCE(p->pte, v.pte); }

// Software bits: bit 8 (global) of a non-present entry marks a
// protection-none entry; bits 9-11 and 58 are free for the system.
#define _PAGE_PROTNONE _PAGE_GLOBAL
#define _PAGE_UFFD_WP (1UL << 10)
#define _PAGE_SOFT_DIRTY (1UL << 11)
#define _PAGE_DEVMAP (1UL << 58)
#define _PAGE_PKEY_SHIFT 59
#define _PAGE_PKEY_MASK (0xfUL << _PAGE_PKEY_SHIFT)

// A non-present, non-empty entry keeps its frame bits inverted, so that a
// speculative walk of it points at no real memory.
static inline bool __pte_needs_invert(u64 val)
{
	return val && !(val & _PAGE_PRESENT);
}
static inline u64 protnone_mask(u64 val)
{
	return __pte_needs_invert(val) ? ~0ULL : 0;
}

static inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	pteval_t protval = pgprot_val(prot) & __supported_pte_mask;
	pteval_t frame = ((pteval_t)pfn << PAGE_SHIFT) ^ protnone_mask(protval);

	return __pte((frame & PTE_PFN_MASK) | protval);
}
static inline pmd_t pfn_pmd(unsigned long pfn, pgprot_t prot)
{
	return __pmd((((pmdval_t)pfn << PAGE_SHIFT) & PMD_PFN_MASK) | (pgprot_val(prot) & __supported_pte_mask));
}
static inline pud_t pfn_pud(unsigned long pfn, pgprot_t prot)
{
	return __pud((((pudval_t)pfn << PAGE_SHIFT) & PUD_PFN_MASK) | (pgprot_val(prot) & __supported_pte_mask));
}

enum pg_level {
	PG_LEVEL_NONE,
	PG_LEVEL_4K,
	PG_LEVEL_2M,
	PG_LEVEL_1G,
	PG_LEVEL_512G,
};

__BEGIN_DECLS
// The entry mapping a kernel address and its level, or null.
pte_t *lookup_address(unsigned long address, unsigned int *level);
int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot);
int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot);
int pud_clear_huge(pud_t *pud);
int pmd_clear_huge(pmd_t *pmd);
// Makes new top-level kernel entries of [start, end) visible in every
// top-level table.
void arch_sync_kernel_mappings(unsigned long start, unsigned long end);
void init_mem_mapping(void);
void cleanup_highmap(void);
void paging_init(void);
void initmem_init(void);
// Allocates node nid's record and brings the node online.
void alloc_node_data(int nid);
void mem_init(void);
void memblock_find_dma_reserve(void);
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
unsigned long get_max_mapped(void);
struct vmem_altmap;
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);
void vmemmap_populate_print_last(void);
// Sparse model (page allocator service).
int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);
void set_dma_reserve(unsigned long new_dma_reserve);
__END_DECLS
