// ELF types of the native (64-bit) loader and core writer.
#pragma once

#include <orvek/types.h>
#include <uapi/orvek/elf.h>

typedef u64 elf_addr_t;
