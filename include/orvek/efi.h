// EFI boot services as far as the architecture set-up calls them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define EFI_CONVENTIONAL_MEMORY 7

__BEGIN_DECLS
// Resets through the EFI runtime services; returns when there are none.
void efi_reboot(int reboot_mode, const char *cmd);
void efi_memblock_x86_reserve_range(void);
void efi_init(void);
void efi_find_mirror(void);
void efi_esrt_init(void);
void efi_mokvar_table_init(void);
void efi_reserve_boot_services(void);
void efi_apply_memmap_quirks(void);
void parse_efi_setup(u64 phys_addr, u32 data_len);
// The EFI memory type of the page holding phys, or -1 when unknown.
int efi_memory_type_at(u64 phys);
// Whether the firmware's runtime services are in use.
bool efi_runtime_in_use(void);
void efi_enter_virtual_mode(void);
__END_DECLS
