// Personality bits that change what the uname calls report.
#pragma once

// Report a 2.6 release to programs that parse the version.
#define UNAME26 0x0020000
#define PER_ORVEK 0x0000
// The 32-bit personality: uname reports the machine as "i686".
#define PER_ORVEK32 0x0008
#define PER_MASK 0x00ff

#define personality(pers) ((pers) & PER_MASK)

// Bits that change the memory layout and protections of new mappings.
#define ADDR_NO_RANDOMIZE 0x0040000
#define ADDR_COMPAT_LAYOUT 0x0200000
#define READ_IMPLIES_EXEC 0x0400000
#define ADDR_LIMIT_32BIT 0x0800000
#define ADDR_LIMIT_3GB 0x8000000

// Map page 0 read-only at exec (for old programs that read through NULL).
#define MMAP_PAGE_ZERO 0x0100000
// Bits a set-ID exec drops: they would let the caller weaken the new
// program's address-space layout.
#define PER_CLEAR_ON_SETID (READ_IMPLIES_EXEC | ADDR_NO_RANDOMIZE | ADDR_COMPAT_LAYOUT | MMAP_PAGE_ZERO)
