// ELF types of the native (64-bit) loader and core writer.
#pragma once

#include <orvek/types.h>
#include <uapi/orvek/elf.h>

typedef u64 elf_addr_t;
// Words of a 32-bit program's initial stack and auxiliary vector.
typedef u32 compat_elf_addr_t;
