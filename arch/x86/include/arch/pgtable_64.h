// Entries of user page tables: testing and changing single entries, the
// protections of user mappings, swap-format entries. Four levels; the
// fourth-level directory (P4D) is folded into the top level.
#pragma once

#include <arch/pgtable_types.h>
#include <orvek/atomic.h>

#define _PAGE_BIT_SOFTW1 9
#define _PAGE_ACCESSED_DIRTY (_PAGE_ACCESSED | _PAGE_DIRTY)

// Bits of an entry that a protection change keeps.
#define _PAGE_CHG_MASK                                                                                     \
	(PTE_PFN_MASK | _PAGE_PCD | _PAGE_PWT | _PAGE_SPECIAL | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_SOFT_DIRTY | \
	 _PAGE_DEVMAP | _PAGE_UFFD_WP)

// Protections of user mappings; NX is dropped by pfn_pte where the
// processor lacks it.
#define __PAGE_NONE (_PAGE_PROTNONE | _PAGE_ACCESSED)
#define __PAGE_SHARED (_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define __PAGE_SHARED_EXEC (_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED)
#define __PAGE_COPY_NOEXEC (_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define __PAGE_COPY_EXEC (_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED)
#define __PAGE_READONLY (_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define __PAGE_READONLY_EXEC (_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED)
#define PAGE_NONE __pgprot(__PAGE_NONE)
#define PAGE_SHARED __pgprot(__PAGE_SHARED)
#define PAGE_SHARED_EXEC __pgprot(__PAGE_SHARED_EXEC)
#define PAGE_COPY __pgprot(__PAGE_COPY_NOEXEC)
#define PAGE_COPY_EXEC __pgprot(__PAGE_COPY_EXEC)
#define PAGE_READONLY __pgprot(__PAGE_READONLY)
#define PAGE_READONLY_EXEC __pgprot(__PAGE_READONLY_EXEC)

typedef struct { pgdval_t p4d; } p4d_t;
#define p4d_val(x) ((x).p4d)
#define __p4d(x) ((p4d_t){(x)})
#define PTRS_PER_P4D 1
#define P4D_SHIFT PGDIR_SHIFT
#define P4D_SIZE PGDIR_SIZE
#define P4D_MASK (~(P4D_SIZE - 1))

struct page;
typedef struct page *pgtable_t;

static inline pteval_t pte_flags(pte_t pte) { return pte_val(pte) & PTE_FLAGS_MASK; }
static inline pmdval_t pmd_flags(pmd_t pmd) { return pmd_val(pmd) & ~(pmdval_t)PTE_PFN_MASK; }
static inline pudval_t pud_flags(pud_t pud) { return pud_val(pud) & ~(pudval_t)PTE_PFN_MASK; }

static inline unsigned long pte_pfn(pte_t pte)
{
	pteval_t v = pte_val(pte);

	return ((v ^ protnone_mask(v)) & PTE_PFN_MASK) >> PAGE_SHIFT;
}
static inline unsigned long pmd_pfn(pmd_t pmd)
{
	pmdval_t v = pmd_val(pmd);
	pmdval_t mask = pmd_large(pmd) || (v & _PAGE_PSE) ? PMD_PFN_MASK : PTE_PFN_MASK;

	return ((v ^ protnone_mask(v)) & mask) >> PAGE_SHIFT;
}
static inline unsigned long pud_pfn(pud_t pud)
{
	pudval_t v = pud_val(pud);
	pudval_t mask = (v & _PAGE_PSE) ? PUD_PFN_MASK : PTE_PFN_MASK;

	return ((v ^ protnone_mask(v)) & mask) >> PAGE_SHIFT;
}

static inline bool pte_write(pte_t pte) { return pte_flags(pte) & _PAGE_RW; }
static inline bool pte_dirty(pte_t pte) { return pte_flags(pte) & _PAGE_DIRTY; }
static inline bool pte_young(pte_t pte) { return pte_flags(pte) & _PAGE_ACCESSED; }
static inline bool pte_special(pte_t pte) { return pte_flags(pte) & _PAGE_SPECIAL; }
static inline bool pte_soft_dirty(pte_t pte) { return pte_flags(pte) & _PAGE_SOFT_DIRTY; }
static inline bool pte_uffd_wp(pte_t pte) { return pte_flags(pte) & _PAGE_UFFD_WP; }
static inline bool pte_devmap(pte_t pte) { return pte_flags(pte) & _PAGE_DEVMAP; }
static inline bool pte_exec(pte_t pte) { return !(pte_flags(pte) & _PAGE_NX); }
static inline bool pte_user(pte_t pte) { return pte_flags(pte) & _PAGE_USER; }
// Present for the processor, or protection-none (present to the system).
static inline bool pte_present_any(pte_t pte) { return pte_flags(pte) & (_PAGE_PRESENT | _PAGE_PROTNONE); }
static inline bool pte_protnone(pte_t pte)
{
	return (pte_flags(pte) & (_PAGE_PROTNONE | _PAGE_PRESENT)) == _PAGE_PROTNONE;
}
static inline bool pte_same(pte_t a, pte_t b) { return pte_val(a) == pte_val(b); }
static inline u16 pte_flags_pkey(pteval_t flags) { return (u16)((flags & _PAGE_PKEY_MASK) >> _PAGE_PKEY_SHIFT); }

static inline pte_t pte_set_flags(pte_t pte, pteval_t set) { return __pte(pte_val(pte) | set); }
static inline pte_t pte_clear_flags(pte_t pte, pteval_t clear) { return __pte(pte_val(pte) & ~clear); }
static inline pte_t pte_mkwrite(pte_t pte) { return pte_set_flags(pte, _PAGE_RW); }
static inline pte_t pte_wrprotect(pte_t pte) { return pte_clear_flags(pte, _PAGE_RW); }
static inline pte_t pte_mkdirty(pte_t pte) { return pte_set_flags(pte, _PAGE_DIRTY | _PAGE_SOFT_DIRTY); }
static inline pte_t pte_mkclean(pte_t pte) { return pte_clear_flags(pte, _PAGE_DIRTY); }
static inline pte_t pte_mkyoung(pte_t pte) { return pte_set_flags(pte, _PAGE_ACCESSED); }
static inline pte_t pte_mkold(pte_t pte) { return pte_clear_flags(pte, _PAGE_ACCESSED); }
static inline pte_t pte_mkspecial(pte_t pte) { return pte_set_flags(pte, _PAGE_SPECIAL); }
static inline pte_t pte_mksoft_dirty(pte_t pte) { return pte_set_flags(pte, _PAGE_SOFT_DIRTY); }
static inline pte_t pte_clear_soft_dirty(pte_t pte) { return pte_clear_flags(pte, _PAGE_SOFT_DIRTY); }
static inline pte_t pte_mkuffd_wp(pte_t pte) { return pte_wrprotect(pte_set_flags(pte, _PAGE_UFFD_WP)); }
static inline pte_t pte_clear_uffd_wp(pte_t pte) { return pte_clear_flags(pte, _PAGE_UFFD_WP); }
static inline pte_t pte_mkdevmap(pte_t pte) { return pte_set_flags(pte, _PAGE_SPECIAL | _PAGE_DEVMAP); }

// The entry with newprot's protection bits and its own frame and state;
// the frame is re-inverted when the entry changes between present and
// protection-none.
static inline pte_t pte_modify(pte_t pte, pgprot_t newprot)
{
	pteval_t val = pte_val(pte), oldval = val;

	val &= _PAGE_CHG_MASK;
	val |= pgprot_val(newprot) & ~_PAGE_CHG_MASK & __supported_pte_mask;
	if (__pte_needs_invert(oldval) != __pte_needs_invert(val))
		val ^= PTE_PFN_MASK;
	return __pte(val);
}
static inline pgprot_t pgprot_modify(pgprot_t oldprot, pgprot_t newprot)
{
	pgprotval_t preservebits = pgprot_val(oldprot) & _PAGE_CHG_MASK;
	pgprotval_t addbits = pgprot_val(newprot) & ~_PAGE_CHG_MASK;

	return __pgprot(preservebits | addbits);
}
static inline pgprot_t pte_pgprot(pte_t pte) { return __pgprot(pte_flags(pte)); }

// Upper levels: a table entry holds the user bit and may hold accessed or
// dirty; anything else in the flags is corruption.
static inline bool pmd_bad(pmd_t pmd)
{
	return (pmd_flags(pmd) & ~(pmdval_t)(_PAGE_USER | _PAGE_ACCESSED)) != (_KERNPG_TABLE & ~_PAGE_ACCESSED);
}
static inline bool pud_bad(pud_t pud)
{
	return (pud_flags(pud) & ~(pudval_t)(_KERNPG_TABLE | _PAGE_USER)) != 0;
}
static inline bool p4d_bad(p4d_t p4d)
{
	return ((p4d_val(p4d) & ~(pgdval_t)PTE_PFN_MASK) & ~(pgdval_t)(_KERNPG_TABLE | _PAGE_USER)) != 0;
}
static inline bool p4d_none(p4d_t p4d) { return !(p4d_val(p4d) & ~(pgdval_t)_PAGE_ACCESSED_DIRTY); }
static inline bool p4d_present(p4d_t p4d) { return p4d_val(p4d) & _PAGE_PRESENT; }
static inline bool pgd_present(pgd_t p) { return pgd_val(p) & _PAGE_PRESENT; }
static inline bool pud_trans_huge(pud_t pud) { return (pud_val(pud) & (_PAGE_PSE | _PAGE_DEVMAP)) == _PAGE_PSE; }
static inline bool pmd_trans_huge(pmd_t pmd) { return (pmd_val(pmd) & (_PAGE_PSE | _PAGE_DEVMAP)) == _PAGE_PSE; }
static inline bool pmd_devmap(pmd_t pmd) { return pmd_val(pmd) & _PAGE_DEVMAP; }
static inline bool pud_devmap(pud_t pud) { return pud_val(pud) & _PAGE_DEVMAP; }
static inline bool pmd_write(pmd_t pmd) { return pmd_val(pmd) & _PAGE_RW; }
static inline bool pud_write(pud_t pud) { return pud_val(pud) & _PAGE_RW; }
static inline bool pmd_protnone(pmd_t pmd)
{
	return (pmd_flags(pmd) & (_PAGE_PROTNONE | _PAGE_PRESENT)) == _PAGE_PROTNONE;
}
// A present huge leaf, as the processor sees it.
static inline bool pmd_huge(pmd_t pmd) { return !pmd_none(pmd) && (pmd_val(pmd) & (_PAGE_PRESENT | _PAGE_PSE)) != _PAGE_PRESENT; }
static inline bool pud_huge(pud_t pud) { return (pud_val(pud) & (_PAGE_PRESENT | _PAGE_PSE)) == (_PAGE_PRESENT | _PAGE_PSE); }
static inline bool pmd_same(pmd_t a, pmd_t b) { return pmd_val(a) == pmd_val(b); }
static inline bool pud_same(pud_t a, pud_t b) { return pud_val(a) == pud_val(b); }

static inline pud_t *p4d_pgtable(p4d_t p4d) { return (pud_t *)__va(p4d_val(p4d) & PTE_PFN_MASK); }
static inline p4d_t *p4d_offset(pgd_t *pgd, unsigned long a) { (void)a; return (p4d_t *)pgd; }
static inline pud_t *pud_offset(p4d_t *p4d, unsigned long a) { return p4d_pgtable(*p4d) + pud_index(a); }

static inline void set_p4d(p4d_t *p, p4d_t v) { WRITE_ONCE(p->p4d, v.p4d); }
static inline void p4d_clear(p4d_t *p) { set_p4d(p, __p4d(0)); }
static inline void pgd_clear(pgd_t *p) { set_pgd(p, __pgd(0)); }
static inline void pud_clear(pud_t *p) { set_pud(p, __pud(0)); }
static inline void pmd_clear(pmd_t *p) { set_pmd(p, __pmd(0)); }

// Single entries read once; the table may change under a reader that
// holds no lock for it.
static inline pte_t ptep_get(pte_t *ptep) { return __pte(READ_ONCE(ptep->pte)); }
static inline pmd_t pmdp_get(pmd_t *pmdp) { return __pmd(READ_ONCE(pmdp->pmd)); }
static inline pmd_t pmdp_get_lockless(pmd_t *pmdp) { return pmdp_get(pmdp); }
static inline pud_t pudp_get(pud_t *pudp) { return __pud(READ_ONCE(pudp->pud)); }
static inline p4d_t p4dp_get(p4d_t *p4dp) { return __p4d(READ_ONCE(p4dp->p4d)); }

// Atomic read-and-clear: the processor may set accessed or dirty in the
// meantime, and that must not be lost.
static inline pte_t ptep_get_and_clear(pte_t *ptep)
{
	return __pte(__atomic_exchange_n(&ptep->pte, 0UL, __ATOMIC_SEQ_CST));
}
static inline pmd_t pmdp_get_and_clear(pmd_t *pmdp)
{
	return __pmd(__atomic_exchange_n(&pmdp->pmd, 0UL, __ATOMIC_SEQ_CST));
}
static inline void ptep_set_wrprotect(pte_t *ptep)
{
	__atomic_fetch_and(&ptep->pte, ~_PAGE_RW, __ATOMIC_SEQ_CST);
}
static inline int ptep_test_and_clear_young(pte_t *ptep)
{
	return (__atomic_fetch_and(&ptep->pte, ~_PAGE_ACCESSED, __ATOMIC_SEQ_CST) & _PAGE_ACCESSED) != 0;
}
static inline void pte_clear(pte_t *ptep) { set_pte(ptep, __pte(0)); }

// Swap-format entries: a 5-bit type in bits 59-63 and the offset,
// inverted, from bit 9 up. Bits 1-3 carry soft-dirty, userfaultfd
// write-protect and the exclusive mark of the page that was mapped; bits
// 0 and 8 stay clear, so the entry is neither present nor protection-none.
#define SWP_TYPE_BITS 5
#define SWP_OFFSET_FIRST_BIT (_PAGE_BIT_SOFTW1)
#define SWP_OFFSET_SHIFT (SWP_OFFSET_FIRST_BIT + SWP_TYPE_BITS)
#define _PAGE_SWP_SOFT_DIRTY _PAGE_RW
#define _PAGE_SWP_UFFD_WP _PAGE_USER
#define _PAGE_SWP_EXCLUSIVE _PAGE_PWT

typedef struct { unsigned long val; } swp_entry_t;

static inline unsigned long __swp_type(swp_entry_t e) { return e.val >> (64 - SWP_TYPE_BITS); }
static inline unsigned long __swp_offset(swp_entry_t e) { return ~e.val << SWP_TYPE_BITS >> SWP_OFFSET_SHIFT; }
static inline swp_entry_t __swp_entry(unsigned long type, unsigned long offset)
{
	return (swp_entry_t){(~offset << SWP_OFFSET_SHIFT >> SWP_TYPE_BITS) | (type << (64 - SWP_TYPE_BITS))};
}
static inline swp_entry_t __pte_to_swp_entry(pte_t pte) { return (swp_entry_t){pte_val(pte)}; }
static inline pte_t __swp_entry_to_pte(swp_entry_t e) { return __pte(e.val); }

static inline bool pte_swp_soft_dirty(pte_t pte) { return pte_val(pte) & _PAGE_SWP_SOFT_DIRTY; }
static inline bool pte_swp_uffd_wp(pte_t pte) { return pte_val(pte) & _PAGE_SWP_UFFD_WP; }
static inline bool pte_swp_exclusive(pte_t pte) { return pte_val(pte) & _PAGE_SWP_EXCLUSIVE; }
static inline pte_t pte_swp_mksoft_dirty(pte_t pte) { return pte_set_flags(pte, _PAGE_SWP_SOFT_DIRTY); }
static inline pte_t pte_swp_mkuffd_wp(pte_t pte) { return pte_set_flags(pte, _PAGE_SWP_UFFD_WP); }
static inline pte_t pte_swp_mkexclusive(pte_t pte) { return pte_set_flags(pte, _PAGE_SWP_EXCLUSIVE); }
static inline pte_t pte_swp_clear_soft_dirty(pte_t pte) { return pte_clear_flags(pte, _PAGE_SWP_SOFT_DIRTY); }
static inline pte_t pte_swp_clear_uffd_wp(pte_t pte) { return pte_clear_flags(pte, _PAGE_SWP_UFFD_WP); }
static inline pte_t pte_swp_clear_exclusive(pte_t pte) { return pte_clear_flags(pte, _PAGE_SWP_EXCLUSIVE); }
static inline bool is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present_any(pte); }

// Whether the processor enforces protection keys for user pages (CR4.PKE).
__BEGIN_DECLS
extern bool arch_pkeys_enabled;
__END_DECLS

// Whether a frame may be mapped with prot. Only an L1TF mitigation would
// refuse protection-none entries for frames beyond memory, and none is
// set up.
static inline bool pfn_modify_allowed(unsigned long pfn, pgprot_t prot)
{
	(void)pfn, (void)prot;
	return true;
}
// Device memory is mapped unencrypted.
static inline pgprot_t cc_mkdec(pgprot_t prot)
{
	return __pgprot(pgprot_val(prot) & ~sme_me_mask);
}
