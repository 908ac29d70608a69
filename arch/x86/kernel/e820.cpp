// The firmware memory map. Three copies are kept: the working map that
// options, quirks and reservations edit; the map handed to a kexec'd
// kernel, which only setup_data reservations change; and the firmware's
// own map as merged at boot. All editing happens on the boot processor
// before any other runs; afterwards the tables are only read.
#include <arch/bootparam.h>
#include <arch/e820.h>
#include <arch/pgtable.h>
#include <arch/x86_init.h>
#include <orvek/bug.h>
#include <orvek/cmdline.h>
#include <orvek/console.h>
#include <orvek/early_ioremap.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/memblock.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sort.h>
#include <orvek/string.h>

static struct e820_table e820_table_init __initdata;
static struct e820_table e820_table_kexec_init __initdata;
static struct e820_table e820_table_firmware_init __initdata;

extern "C" {
struct e820_table *e820_table = &e820_table_init;
struct e820_table *e820_table_kexec = &e820_table_kexec_init;
struct e820_table *e820_table_firmware = &e820_table_firmware_init;
unsigned long pci_mem_start = 0xaeedbabe;
u64 max_mem_size = U64_MAX;
}

// The user edited the map through "mem" or "memmap".
static int userdef __initdata;

static bool _e820__mapped_any(const struct e820_table *table, u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < table->nr_entries; i++) {
		const struct e820_entry *e = &table->entries[i];
		if (type && e->type != type)
			continue;
		if (e->addr >= end || e->addr + e->size <= start)
			continue;
		return true;
	}
	return false;
}

extern "C" bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table_firmware, start, end, type);
}

extern "C" bool e820__mapped_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table, start, end, type);
}

// Walks the (sanitised, so sorted) working table once; the entry that
// completes the coverage of [start, end) is the answer.
static const struct e820_entry *__e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		if (type && e->type != type)
			continue;
		if (e->addr >= end || e->addr + e->size <= start)
			continue;
		if (e->addr <= start)
			start = e->addr + e->size;
		if (start >= end)
			return e;
	}
	return nullptr;
}

extern "C" bool e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	return __e820__mapped_all(start, end, type) != nullptr;
}

extern "C" int e820__get_entry_type(u64 start, u64 end)
{
	const struct e820_entry *e = __e820__mapped_all(start, end, (enum e820_type)0);
	return e ? (int)e->type : -EINVAL;
}

static void __init __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type)
{
	u32 x = table->nr_entries;
	if (x >= E820_MAX_ENTRIES) {
		pr_err("too many entries; ignoring [mem %#010llx-%#010llx]\n", (unsigned long long)start,
		       (unsigned long long)(start + size - 1));
		return;
	}
	table->entries[x].addr = start;
	table->entries[x].size = size;
	table->entries[x].type = type;
	table->nr_entries++;
}

extern "C" void __init e820__range_add(u64 start, u64 size, enum e820_type type)
{
	__e820__range_add(e820_table, start, size, type);
}

static void __init e820_print_type(enum e820_type type)
{
	switch (type) {
	case E820_TYPE_RAM:
	case E820_TYPE_RESERVED_KERN:
		pr_cont("usable");
		break;
	case E820_TYPE_RESERVED:
		pr_cont("reserved");
		break;
	case E820_TYPE_SOFT_RESERVED:
		pr_cont("soft reserved");
		break;
	case E820_TYPE_ACPI:
		pr_cont("ACPI data");
		break;
	case E820_TYPE_NVS:
		pr_cont("ACPI NVS");
		break;
	case E820_TYPE_UNUSABLE:
		pr_cont("unusable");
		break;
	case E820_TYPE_PMEM:
	case E820_TYPE_PRAM:
		pr_cont("persistent (type %u)", (unsigned)type);
		break;
	default:
		pr_cont("type %u", (unsigned)type);
		break;
	}
}

extern "C" void __init e820__print_table(const char *who)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		pr_info("%s: [mem %#018llx-%#018llx] ", who, (unsigned long long)e->addr,
			(unsigned long long)(e->addr + e->size - 1));
		e820_print_type(e->type);
		pr_cont("\n");
	}
}

// Sanitiser work areas, sized for the largest table so that it runs
// before any allocator exists.
struct change_member {
	struct e820_entry *entry;
	u64 addr;
};

static struct change_member change_point_list[2 * E820_MAX_ENTRIES] __initdata;
static struct change_member *change_point[2 * E820_MAX_ENTRIES] __initdata;
static struct e820_entry *overlap_list[E820_MAX_ENTRIES] __initdata;
static struct e820_entry new_entries[E820_MAX_ENTRIES] __initdata;

static int __init cpcompare(const void *a, const void *b)
{
	const struct change_member *ap = *(const struct change_member *const *)a;
	const struct change_member *bp = *(const struct change_member *const *)b;
	if (ap->addr != bp->addr)
		return ap->addr > bp->addr ? 1 : -1;
	// At one address a start point sorts before an end point.
	return (ap->addr != ap->entry->addr) - (bp->addr != bp->entry->addr);
}

// PRAM and soft-reserved ranges keep their boundaries: they are never
// merged with neighbours or with overlapping entries of their own type.
static bool e820_nomerge(enum e820_type type)
{
	return type == E820_TYPE_PRAM || type == E820_TYPE_SOFT_RESERVED;
}

extern "C" int __init e820__update_table(struct e820_table *table)
{
	struct e820_entry *entries = table->entries;
	u32 max_nr_entries = ARRAY_SIZE(table->entries);

	if (table->nr_entries < 2)
		return -1;
	BUG_ON(table->nr_entries > max_nr_entries);

	for (u32 i = 0; i < table->nr_entries; i++)
		if (entries[i].addr + entries[i].size < entries[i].addr || entries[i].addr + entries[i].size == 0)
			if (entries[i].size)
				return -1;

	for (u32 i = 0; i < 2 * table->nr_entries; i++)
		change_point[i] = &change_point_list[i];

	u32 chg_idx = 0;
	for (u32 i = 0; i < table->nr_entries; i++) {
		if (entries[i].size != 0) {
			change_point[chg_idx]->addr = entries[i].addr;
			change_point[chg_idx++]->entry = &entries[i];
			change_point[chg_idx]->addr = entries[i].addr + entries[i].size;
			change_point[chg_idx++]->entry = &entries[i];
		}
	}
	u32 chg_nr = chg_idx;

	sort(change_point, chg_nr, sizeof(*change_point), cpcompare, nullptr);

	u32 overlap_entries = 0;
	u32 new_nr_entries = 0;
	u32 last_type = 0;
	u64 last_addr = 0;

	for (chg_idx = 0; chg_idx < chg_nr; chg_idx++) {
		struct change_member *cp = change_point[chg_idx];
		if (cp->addr == cp->entry->addr) {
			overlap_list[overlap_entries++] = cp->entry;
		} else {
			for (u32 i = 0; i < overlap_entries; i++)
				if (overlap_list[i] == cp->entry)
					overlap_list[i] = overlap_list[overlap_entries - 1];
			overlap_entries--;
		}

		u32 current_type = 0;
		for (u32 i = 0; i < overlap_entries; i++)
			if ((u32)overlap_list[i]->type > current_type)
				current_type = overlap_list[i]->type;

		if (current_type != last_type || e820_nomerge((enum e820_type)current_type)) {
			if (last_type) {
				new_entries[new_nr_entries].size = cp->addr - last_addr;
				if (new_entries[new_nr_entries].size != 0)
					if (++new_nr_entries >= max_nr_entries)
						break;
			}
			if (current_type) {
				new_entries[new_nr_entries].addr = cp->addr;
				new_entries[new_nr_entries].type = (enum e820_type)current_type;
				last_addr = cp->addr;
			}
			last_type = current_type;
		}
	}

	memcpy(entries, new_entries, new_nr_entries * sizeof(*entries));
	table->nr_entries = new_nr_entries;
	return 0;
}

extern "C" void __init e820__update_table_print(void)
{
	if (e820__update_table(e820_table))
		return;
	pr_info("modified physical RAM map:\n");
	e820__print_table("modified");
}

static void __init e820_print_range_debug(const char *what, u64 start, u64 end)
{
	pr_debug("e820: %s [mem %#010llx-%#010llx] ", what, (unsigned long long)start, (unsigned long long)(end - 1));
}

static u64 __init __e820__range_update(struct e820_table *table, u64 start, u64 size, enum e820_type old_type,
				       enum e820_type new_type)
{
	u64 real_updated_size = 0;

	BUG_ON(old_type == new_type);

	if (size > (U64_MAX - start))
		size = U64_MAX - start;
	u64 end = start + size;

	e820_print_range_debug("update", start, end);
	e820_print_type(old_type);
	pr_cont(" ==> ");
	e820_print_type(new_type);
	pr_cont("\n");

	for (u32 i = 0; i < table->nr_entries; i++) {
		struct e820_entry *entry = &table->entries[i];
		if (entry->type != old_type)
			continue;

		u64 entry_end = entry->addr + entry->size;

		// Entirely inside: retype in place.
		if (entry->addr >= start && entry_end <= end) {
			entry->type = new_type;
			real_updated_size += entry->size;
			continue;
		}

		// Strictly containing the range: head stays, middle and tail
		// are appended.
		if (entry->addr < start && entry_end > end) {
			__e820__range_add(table, start, size, new_type);
			__e820__range_add(table, end, entry_end - end, entry->type);
			entry->size = start - entry->addr;
			real_updated_size += size;
			continue;
		}

		u64 final_start = max(start, entry->addr);
		u64 final_end = min(end, entry_end);
		if (final_start >= final_end)
			continue;

		__e820__range_add(table, final_start, final_end - final_start, new_type);
		real_updated_size += final_end - final_start;

		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_updated_size;
}

extern "C" u64 __init e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type)
{
	return __e820__range_update(e820_table, start, size, old_type, new_type);
}

static u64 __init e820__range_update_kexec(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type)
{
	return __e820__range_update(e820_table_kexec, start, size, old_type, new_type);
}

extern "C" u64 __init e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type)
{
	u64 real_removed_size = 0;

	if (size > (U64_MAX - start))
		size = U64_MAX - start;
	u64 end = start + size;

	e820_print_range_debug("remove", start, end);
	if (check_type)
		e820_print_type(old_type);
	pr_cont("\n");

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		struct e820_entry *entry = &e820_table->entries[i];
		if (check_type && entry->type != old_type)
			continue;

		u64 entry_end = entry->addr + entry->size;

		// Entirely inside: zeroed here, dropped by the next sanitising.
		if (entry->addr >= start && entry_end <= end) {
			real_removed_size += entry->size;
			memset(entry, 0, sizeof(*entry));
			continue;
		}

		if (entry->addr < start && entry_end > end) {
			e820__range_add(end, entry_end - end, entry->type);
			entry->size = start - entry->addr;
			real_removed_size += size;
			continue;
		}

		u64 final_start = max(start, entry->addr);
		u64 final_end = min(end, entry_end);
		if (final_start >= final_end)
			continue;

		real_removed_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_removed_size;
}

// Appends entries in order; an entry whose end wraps stops the appending
// with failure.
static int __init __append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries)
{
	for (u32 i = 0; i < nr_entries; i++) {
		u64 start = entries[i].addr;
		u64 size = entries[i].size;
		u64 end = start + size - 1;
		if (start > end && likely(size))
			return -1;
		e820__range_add(start, size, (enum e820_type)entries[i].type);
	}
	return 0;
}

static int __init append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries)
{
	if (nr_entries < 2)
		return -1;
	return __append_e820_table(entries, nr_entries);
}

extern "C" const char *__init e820__memory_setup_default(void)
{
	const char *who = "BIOS-e820";
	u32 nr = boot_params.e820_entries;

	// The count is a byte, but the page only holds 128 entries: anything
	// named beyond that lies outside the array.
	if (nr > E820_MAX_ENTRIES_ZEROPAGE) {
		pr_warn("e820: boot parameters name %u entries; only the first %u are used, the rest ignored\n", nr,
			(unsigned)E820_MAX_ENTRIES_ZEROPAGE);
		nr = E820_MAX_ENTRIES_ZEROPAGE;
	}

	if (append_e820_table(boot_params.e820_table, nr) < 0) {
		u64 mem_size;
		u32 ext_mem_k = 0;
		memcpy(&ext_mem_k, boot_params.screen_info + 2, sizeof(u16));

		e820_table->nr_entries = 0;
		if (boot_params.alt_mem_k < ext_mem_k) {
			mem_size = ext_mem_k;
			who = "BIOS-88";
		} else {
			mem_size = boot_params.alt_mem_k;
			who = "BIOS-e801";
		}
		e820__range_add(0, 0x9f000, E820_TYPE_RAM);
		e820__range_add(0x100000, mem_size << 10, E820_TYPE_RAM);
	}

	e820__update_table(e820_table);
	return who;
}

extern "C" void __init e820__memory_setup(void)
{
	const char *who = x86_init.resources.memory_setup();

	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table_kexec));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table_firmware));

	pr_info("BIOS-provided physical RAM map:\n");
	e820__print_table(who);
}

extern "C" void __init e820__memory_setup_extended(u64 phys_addr, u32 data_len)
{
	struct setup_data *sdata = (struct setup_data *)early_memremap(phys_addr, data_len);
	// A failed mapping cannot be read; the node is skipped.
	if (!sdata) {
		pr_warn("e820: failed to map extended memory map at %#llx, ignored\n", (unsigned long long)phys_addr);
		return;
	}

	u32 entries = sdata->len / sizeof(struct boot_e820_entry);
	__append_e820_table((const struct boot_e820_entry *)sdata->data, entries);
	e820__update_table(e820_table);

	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table_kexec));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table_firmware));

	early_memunmap(sdata, data_len);
	pr_info("extended physical RAM map:\n");
	e820__print_table("extended");
}

struct setup_indirect {
	u32 type;
	u32 reserved;
	u64 len;
	u64 addr;
};

extern "C" void __init e820__reserve_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;
	if (!pa_data)
		return;

	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data) {
			pr_warn("e820: failed to memremap setup_data entry\n");
			return;
		}

		u32 len = sizeof(*data);
		u32 type = data->type;
		u64 next = data->next;
		u32 dlen = data->len;

		e820__range_update(pa_data, sizeof(*data) + dlen, E820_TYPE_RAM, E820_TYPE_RESERVED_KERN);
		if (type != SETUP_EFI && type != SETUP_IMA && type != SETUP_RNG_SEED)
			e820__range_update_kexec(pa_data, sizeof(*data) + dlen, E820_TYPE_RAM,
						 E820_TYPE_RESERVED_KERN);

		if (type == SETUP_INDIRECT) {
			len += dlen;
			early_memunmap(data, sizeof(*data));
			data = (struct setup_data *)early_memremap(pa_data, len);
			if (!data) {
				pr_warn("e820: failed to memremap indirect setup_data\n");
				return;
			}
			const struct setup_indirect *ind = (const struct setup_indirect *)data->data;
			if (ind->type != SETUP_INDIRECT) {
				e820__range_update(ind->addr, ind->len, E820_TYPE_RAM, E820_TYPE_RESERVED_KERN);
				e820__range_update_kexec(ind->addr, ind->len, E820_TYPE_RAM, E820_TYPE_RESERVED_KERN);
			}
		}

		pa_data = next;
		early_memunmap(data, len);
	}

	e820__update_table(e820_table);
	e820__update_table(e820_table_kexec);

	pr_info("extended physical RAM map:\n");
	e820__print_table("reserve setup_data");
}

extern "C" void __init e820__finish_early_params(void)
{
	if (!userdef)
		return;
	if (e820__update_table(e820_table) < 0) {
		early_printk("Invalid user supplied memory map\n");
		panic("Invalid user supplied memory map");
	}
	pr_info("user-defined physical RAM map:\n");
	e820__print_table("user");
}

static unsigned long __init e820_end_pfn(unsigned long limit_pfn, enum e820_type type)
{
	unsigned long last_pfn = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (entry->type != type)
			continue;
		unsigned long start_pfn = entry->addr >> PAGE_SHIFT;
		unsigned long end_pfn = (entry->addr + entry->size) >> PAGE_SHIFT;
		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = end_pfn;
	}
	pr_info("last_pfn = %#lx max_arch_pfn = %#lx\n", last_pfn, MAX_ARCH_PFN);
	return last_pfn;
}

extern "C" unsigned long __init e820__end_of_ram_pfn(void)
{
	return e820_end_pfn(MAX_ARCH_PFN, E820_TYPE_RAM);
}

extern "C" unsigned long __init e820__end_of_low_ram_pfn(void)
{
	return e820_end_pfn(1UL << (32 - PAGE_SHIFT), E820_TYPE_RAM);
}

extern "C" u64 __init e820__memblock_alloc_reserved(u64 size, u64 align)
{
	u64 addr = memblock_phys_alloc(size, align);
	if (addr) {
		e820__range_update_kexec(addr, size, E820_TYPE_RAM, E820_TYPE_RESERVED);
		pr_info("update e820_table_kexec for e820__memblock_alloc_reserved()\n");
		e820__update_table(e820_table_kexec);
	}
	return addr;
}

extern "C" int __init parse_memopt(char *p)
{
	if (!p)
		return -EINVAL;
	if (!strcmp(p, "nopentium")) {
		pr_warn("mem=nopentium ignored! (only supported on x86_32)\n");
		return -EINVAL;
	}

	userdef = 1;
	u64 mem_size = memparse(p, &p);
	if (mem_size == 0)
		return -EINVAL;

	e820__range_remove(mem_size, ULLONG_MAX - mem_size, E820_TYPE_RAM, true);
	max_mem_size = mem_size;
	return 0;
}
early_param("mem", parse_memopt);

static int __init parse_memmap_one(char *p)
{
	if (!p)
		return -EINVAL;

	if (!strncmp(p, "exactmap", 8)) {
		e820_table->nr_entries = 0;
		userdef = 1;
		return 0;
	}

	char *oldp = p;
	u64 mem_size = memparse(p, &p);
	if (p == oldp)
		return -EINVAL;

	userdef = 1;
	u64 start_at;
	if (*p == '@') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_RAM);
	} else if (*p == '#') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_ACPI);
	} else if (*p == '$') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_RESERVED);
	} else if (*p == '!') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_PRAM);
	} else if (*p == '%') {
		enum e820_type from = (enum e820_type)0, to = (enum e820_type)0;

		start_at = memparse(p + 1, &p);
		if (*p == '-')
			from = (enum e820_type)(u32)simple_strtoull(p + 1, &p, 0);
		if (*p == '+')
			to = (enum e820_type)(u32)simple_strtoull(p + 1, &p, 0);
		if (*p != '\0')
			return -EINVAL;
		if (from && to) {
			// Retyping to the same type is an internal error in the
			// update; the item is dropped instead.
			if (from == to) {
				pr_warn("memmap: %%-item with equal old and new type %u ignored\n", (unsigned)from);
				return -EINVAL;
			}
			e820__range_update(start_at, mem_size, from, to);
		} else if (to) {
			e820__range_add(start_at, mem_size, to);
		} else if (from) {
			e820__range_remove(start_at, mem_size, from, true);
		} else {
			e820__range_remove(start_at, mem_size, (enum e820_type)0, false);
		}
	} else {
		e820__range_remove(mem_size, ULLONG_MAX - mem_size, E820_TYPE_RAM, true);
	}

	return *p == '\0' ? 0 : -EINVAL;
}

extern "C" int __init parse_memmap_opt(char *str)
{
	while (str) {
		char *k = strchr(str, ',');
		if (k)
			*k++ = 0;
		if (*str)
			parse_memmap_one(str);
		str = k;
	}
	return 0;
}
early_param("memmap", parse_memmap_opt);

extern "C" void __init e820__memblock_setup(void)
{
	// Growing the region arrays is allowed from here on: the firmware map
	// may hold more ranges than the static arrays.
	memblock_allow_resize();

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (entry->type == E820_TYPE_SOFT_RESERVED)
			memblock_reserve(entry->addr, entry->size);
		if (entry->type != E820_TYPE_RAM && entry->type != E820_TYPE_RESERVED_KERN)
			continue;
		memblock_add(entry->addr, entry->size);
	}

	memblock_trim_memory(PAGE_SIZE);
	memblock_dump_all();
}

extern "C" void __init e820__setup_pci_gap(void)
{
	unsigned long gapstart = 0, gapsize = 0x400000;
	bool found = false;
	u64 last = 1ULL << 32;

	for (int i = (int)e820_table->nr_entries - 1; i >= 0; i--) {
		u64 start = e820_table->entries[i].addr;
		u64 end = start + e820_table->entries[i].size;
		if (end < last) {
			unsigned long gap = last - end;
			if (gap >= gapsize) {
				gapsize = gap;
				gapstart = end;
				found = true;
			}
		}
		if (start < last)
			last = start;
	}

	if (!found) {
		gapstart = (max_pfn << PAGE_SHIFT) + SZ_1M;
		pr_err("Cannot find an available gap in the 32-bit address range\n");
		pr_err("PCI devices with unassigned 32-bit BARs may not work!\n");
	}
	pci_mem_start = gapstart;
	pr_info("[mem %#010lx-%#010lx] available for PCI devices\n", gapstart, gapstart + gapsize - 1);
}

static struct e820_table *__init e820_table_to_heap(struct e820_table *t)
{
	size_t size = offsetof(struct e820_table, entries) + sizeof(struct e820_entry) * t->nr_entries;
	struct e820_table *n = (struct e820_table *)kmalloc(size, GFP_KERNEL);
	BUG_ON(!n);
	memcpy(n, t, size);
	return n;
}

extern "C" void __init e820__reallocate_tables(void)
{
	e820_table = e820_table_to_heap(e820_table);
	e820_table_kexec = e820_table_to_heap(e820_table_kexec);
	e820_table_firmware = e820_table_to_heap(e820_table_firmware);
}
