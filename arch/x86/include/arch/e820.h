// The firmware memory map: typed physical ranges from the boot loader,
// cleaned, edited by the "mem" and "memmap" options and handed to the
// boot memory allocator.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

enum e820_type : u32 {
	E820_TYPE_RAM = 1,
	E820_TYPE_RESERVED = 2,
	E820_TYPE_ACPI = 3,
	E820_TYPE_NVS = 4,
	E820_TYPE_UNUSABLE = 5,
	E820_TYPE_PMEM = 7,
	E820_TYPE_PRAM = 12,
	E820_TYPE_SOFT_RESERVED = 0xefffffff,
	// RAM the kernel reserved for setup_data: still RAM, never handed out.
	E820_TYPE_RESERVED_KERN = 128,
};

#define E820_MAX_ENTRIES 3200

struct e820_entry {
	u64 addr;
	u64 size;
	enum e820_type type;
} __packed;
static_assert(sizeof(struct e820_entry) == 20);

struct e820_table {
	u32 nr_entries;
	struct e820_entry entries[E820_MAX_ENTRIES];
} __packed;

#define MAX_ARCH_PFN (1UL << (46 - 12))

__BEGIN_DECLS
// Working map, the map for a kexec'd kernel, and the firmware's own map;
// boot-only tables until e820__reallocate_tables moves them to the heap.
extern struct e820_table *e820_table;
extern struct e820_table *e820_table_kexec;
extern struct e820_table *e820_table_firmware;
extern unsigned long pci_mem_start;
extern u64 max_mem_size;

bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_all(u64 start, u64 end, enum e820_type type);
int e820__get_entry_type(u64 start, u64 end);

void e820__range_add(u64 start, u64 size, enum e820_type type);
u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type);
u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type);
int e820__update_table(struct e820_table *table);
void e820__update_table_print(void);
void e820__print_table(const char *who);

unsigned long e820__end_of_ram_pfn(void);
unsigned long e820__end_of_low_ram_pfn(void);
u64 e820__memblock_alloc_reserved(u64 size, u64 align);

const char *e820__memory_setup_default(void);
void e820__memory_setup(void);
void e820__memory_setup_extended(u64 phys_addr, u32 data_len);
void e820__reserve_setup_data(void);
void e820__finish_early_params(void);
void e820__memblock_setup(void);
void e820__setup_pci_gap(void);
void e820__reallocate_tables(void);

// Option handlers, exposed for their tests.
int parse_memopt(char *p);
int parse_memmap_opt(char *str);
__END_DECLS
