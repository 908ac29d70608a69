// Swap-format entries as the page tables hold them: a type and an offset.
// Types 0-21 are slots of swap areas; the higher ones are special entries
// that keep a page frame number (migration, device) or nothing (markers).
#pragma once

#include <orvek/mm_types.h>

#include <arch/pgtable_64.h>

#define MAX_SWAPFILES 22
#define SWP_HWPOISON 22
#define SWP_MIGRATION_READ 23
#define SWP_MIGRATION_READ_EXCLUSIVE 24
#define SWP_MIGRATION_WRITE 25
#define SWP_DEVICE_READ 26
#define SWP_DEVICE_WRITE 27
#define SWP_DEVICE_EXCLUSIVE_WRITE 28
#define SWP_DEVICE_EXCLUSIVE_READ 29
#define SWP_PTE_MARKER 30
#define SWP_SWAPIN_ERROR 31

// Offset bit 0 of a marker: the userfaultfd write-protection of the entry
// that was here survives.
typedef unsigned long pte_marker;
#define PTE_MARKER_UFFD_WP 1UL

static inline unsigned long swp_type(swp_entry_t e)
{
	return __swp_type(e);
}
static inline unsigned long swp_offset(swp_entry_t e)
{
	return __swp_offset(e);
}
static inline swp_entry_t swp_entry(unsigned long type, unsigned long offset)
{
	return __swp_entry(type, offset);
}

// The entry of a swap-format PTE, without the software bits kept from the
// present entry.
static inline swp_entry_t pte_to_swp_entry(pte_t pte)
{
	pte = pte_swp_clear_soft_dirty(pte);
	pte = pte_swp_clear_uffd_wp(pte);
	pte = pte_swp_clear_exclusive(pte);
	return __pte_to_swp_entry(pte);
}
static inline pte_t swp_entry_to_pte(swp_entry_t e)
{
	return __swp_entry_to_pte(e);
}

static inline bool non_swap_entry(swp_entry_t e)
{
	return swp_type(e) >= MAX_SWAPFILES;
}
static inline bool is_migration_entry(swp_entry_t e)
{
	const unsigned long t = swp_type(e);
	return t >= SWP_MIGRATION_READ && t <= SWP_MIGRATION_WRITE;
}
static inline bool is_writable_migration_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_MIGRATION_WRITE;
}
static inline bool is_readable_migration_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_MIGRATION_READ;
}
static inline swp_entry_t make_readable_migration_entry(unsigned long offset)
{
	return swp_entry(SWP_MIGRATION_READ, offset);
}
static inline swp_entry_t make_writable_migration_entry(unsigned long offset)
{
	return swp_entry(SWP_MIGRATION_WRITE, offset);
}
static inline bool is_device_private_entry(swp_entry_t e)
{
	const unsigned long t = swp_type(e);
	return t == SWP_DEVICE_READ || t == SWP_DEVICE_WRITE;
}
static inline bool is_writable_device_private_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_DEVICE_WRITE;
}
static inline swp_entry_t make_readable_device_private_entry(unsigned long offset)
{
	return swp_entry(SWP_DEVICE_READ, offset);
}
static inline bool is_device_exclusive_entry(swp_entry_t e)
{
	const unsigned long t = swp_type(e);
	return t == SWP_DEVICE_EXCLUSIVE_READ || t == SWP_DEVICE_EXCLUSIVE_WRITE;
}
static inline bool is_hwpoison_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_HWPOISON;
}
static inline bool is_swapin_error_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_SWAPIN_ERROR;
}
static inline bool is_pte_marker_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_PTE_MARKER;
}
static inline pte_t make_pte_marker(pte_marker marker)
{
	return swp_entry_to_pte(swp_entry(SWP_PTE_MARKER, marker));
}

// Whether a swap-format entry carries userfaultfd write-protection: the
// software bit, or a marker that holds it.
static inline bool pte_swp_uffd_wp_any(pte_t pte)
{
	if (!is_swap_pte(pte))
		return false;
	if (pte_swp_uffd_wp(pte))
		return true;
	swp_entry_t e = pte_to_swp_entry(pte);
	return is_pte_marker_entry(e) && (swp_offset(e) & PTE_MARKER_UFFD_WP);
}

// Migration and device entries keep the page frame number as offset.
static inline bool is_pfn_swap_entry(swp_entry_t e)
{
	return is_migration_entry(e) || is_device_private_entry(e) || is_device_exclusive_entry(e);
}

static inline struct page *pfn_swap_entry_to_page(swp_entry_t entry)
{
	return pfn_to_page(swp_offset(entry));
}

struct mm_struct;
__BEGIN_DECLS
// Waits until the migration behind the entry at address ends.
void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address);
__END_DECLS
