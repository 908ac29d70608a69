#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#include <arch/bootparam.h>

// The boot parameter header names the two basic types as macros; here
// they are enumerators of the same values.
#undef E820_TYPE_RAM
#undef E820_TYPE_RESERVED

enum e820_type {
	E820_TYPE_RAM = 1,
	E820_TYPE_RESERVED = 2,
	E820_TYPE_ACPI = 3,
	E820_TYPE_NVS = 4,
	E820_TYPE_UNUSABLE = 5,
	E820_TYPE_PMEM = 7,
	E820_TYPE_PRAM = 12,
	E820_TYPE_SOFT_RESERVED = 0xefffffff,
};

struct e820_table;

#define E820_MAX_ENTRIES 3200

struct e820_entry {
	u64 addr;
	u64 size;
	enum e820_type type;
} __packed;

struct e820_table {
	u32 nr_entries;
	struct e820_entry entries[E820_MAX_ENTRIES];
};

__BEGIN_DECLS
extern struct e820_table *e820_table;
void e820__memory_setup(void);
void e820__memblock_setup(void);
void e820__reserve_setup_data(void);
void e820__finish_early_params(void);
bool e820__mapped_all(u64 start, u64 end, enum e820_type type);
void e820__range_add(u64 start, u64 size, enum e820_type type);
u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type);
u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type);
void e820__update_table_print(void);
int e820__update_table(struct e820_table *table);
unsigned long e820__end_of_ram_pfn(void);
unsigned long e820__end_of_low_ram_pfn(void);
void e820__reserve_resources(void);
void e820__register_nosave_regions(unsigned long limit_pfn);
void e820__setup_pci_gap(void);
void e820__memory_setup_extended(u64 phys_addr, u32 data_len);
__END_DECLS
