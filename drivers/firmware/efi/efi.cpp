// Entry points of the EFI service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/efi.h>

// Empty until the EFI service is built.
extern "C" void efi_memblock_x86_reserve_range(void)
{
}

// Empty until the EFI service is built.
extern "C" void efi_init(void)
{
}

// Empty until the EFI service is built.
extern "C" void efi_find_mirror(void)
{
}

// Empty until the EFI service is built.
extern "C" void efi_esrt_init(void)
{
}

// Empty until the EFI service is built.
extern "C" void efi_mokvar_table_init(void)
{
}

// Empty until the EFI service is built.
extern "C" void efi_reserve_boot_services(void)
{
}

// Empty until the EFI service is built.
extern "C" void efi_apply_memmap_quirks(void)
{
}

// Empty until the EFI service is built.
extern "C" void parse_efi_setup(u64 phys_addr, u32 data_len)
{
}

// Empty until the EFI service is built: no EFI memory map is known.
extern "C" int efi_memory_type_at(u64 phys)
{
	return -1;
}

// Empty until the EFI service is built: its runtime services are not used.
extern "C" bool efi_runtime_in_use(void)
{
	return false;
}

// Empty until the EFI service is built.
extern "C" void efi_enter_virtual_mode(void)
{
}
