// Page-attribute cache modes. The PAT register is programmed with a fixed
// layout when the processor has one; the two tables translate between
// cache modes and the PWT/PCD/PAT bits of a 4 KiB entry. Written once on
// the boot processor, read-only afterwards.
#include <arch/pat.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>
#include <orvek/init.h>
#include <orvek/printk.h>

#define MSR_IA32_CR_PAT 0x277
#define X86_FEATURE_PAT_BIT 16

// Memory types as the PAT register encodes them.
enum { PAT_UC = 0, PAT_WC = 1, PAT_WT = 4, PAT_WP = 5, PAT_WB = 6, PAT_UC_MINUS = 7 };

#define PAT(x, y) ((u64)PAT_##y << ((x)*8))

static u16 cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM] = {
	0, _PAGE_PWT, _PAGE_PCD, _PAGE_PCD | _PAGE_PWT, _PAGE_PWT, _PAGE_PCD, _PAGE_PCD, _PAGE_PCD,
};
static u8 pte2cachemode_tbl[8] = {
	_PAGE_CACHE_MODE_WB, _PAGE_CACHE_MODE_WT, _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC,
	_PAGE_CACHE_MODE_WB, _PAGE_CACHE_MODE_WT, _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC,
};
static bool pat_in_use;

static unsigned int pte_bits_index(unsigned long bits)
{
	return ((bits & _PAGE_PWT) ? 1 : 0) | ((bits & _PAGE_PCD) ? 2 : 0) | ((bits & _PAGE_PAT) ? 4 : 0);
}

static unsigned long index_pte_bits(unsigned int i)
{
	return (i & 1 ? _PAGE_PWT : 0) | (i & 2 ? _PAGE_PCD : 0) | (i & 4 ? _PAGE_PAT : 0);
}

extern "C" unsigned long cachemode2protval(enum page_cache_mode pcm)
{
	if (pcm == _PAGE_CACHE_MODE_WB)
		return 0;
	return cachemode2pte_tbl[pcm];
}

extern "C" enum page_cache_mode pgprot2cachemode(pgprot_t pgprot)
{
	return (enum page_cache_mode)pte2cachemode_tbl[pte_bits_index(pgprot_val(pgprot))];
}

extern "C" bool pat_enabled(void)
{
	return pat_in_use;
}

static void __init init_cache_modes_from(u64 pat)
{
	static const char *const names[8] = {"UC  ", "WC  ", "??  ", "??  ", "WT  ", "WP  ", "WB  ", "UC- "};
	static const u8 type_to_mode[8] = {
		_PAGE_CACHE_MODE_UC, _PAGE_CACHE_MODE_WC, _PAGE_CACHE_MODE_UC, _PAGE_CACHE_MODE_UC,
		_PAGE_CACHE_MODE_WT, _PAGE_CACHE_MODE_WP, _PAGE_CACHE_MODE_WB, _PAGE_CACHE_MODE_UC_MINUS,
	};
	bool seen[_PAGE_CACHE_MODE_NUM] = {};
	char line[64] = "";
	char *p = line;

	for (int i = 7; i >= 0; i--) {
		unsigned int mode = type_to_mode[(pat >> (i * 8)) & 7];
		pte2cachemode_tbl[i] = mode;
		seen[mode] = true;
		cachemode2pte_tbl[mode] = index_pte_bits(i);
	}
	// A mode without a PAT entry falls back to the nearest stronger one.
	if (!seen[_PAGE_CACHE_MODE_WC])
		cachemode2pte_tbl[_PAGE_CACHE_MODE_WC] = cachemode2pte_tbl[_PAGE_CACHE_MODE_UC_MINUS];
	if (!seen[_PAGE_CACHE_MODE_WP])
		cachemode2pte_tbl[_PAGE_CACHE_MODE_WP] = cachemode2pte_tbl[_PAGE_CACHE_MODE_UC_MINUS];
	if (!seen[_PAGE_CACHE_MODE_WT])
		cachemode2pte_tbl[_PAGE_CACHE_MODE_WT] = cachemode2pte_tbl[_PAGE_CACHE_MODE_UC_MINUS];

	for (int i = 0; i < 8; i++) {
		const char *n = names[(pat >> (i * 8)) & 7];
		while (*n)
			*p++ = *n++;
	}
	*p = 0;
	pr_info("x86/PAT: Configuration [0-7]: %s\n", line);
}

extern "C" void __init init_cache_modes(void)
{
	u64 pat;
	if (boot_cpu_data.x86_capability[0] & (1u << X86_FEATURE_PAT_BIT)) {
		pat = PAT(0, WB) | PAT(1, WC) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WP) |
		      PAT(6, UC_MINUS) | PAT(7, WT);
		wrmsrl(MSR_IA32_CR_PAT, pat);
		__flush_tlb_all();
		pat_in_use = true;
	} else {
		// Without PAT the PWT/PCD pairs keep their power-on meaning.
		pat = PAT(0, WB) | PAT(1, WT) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WT) |
		      PAT(6, UC_MINUS) | PAT(7, UC);
	}
	init_cache_modes_from(pat);
}
