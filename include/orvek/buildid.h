// Build IDs of the kernel image and of ELF files.
#pragma once

#include <orvek/compiler.h>
#include <orvek/kernel.h>
#include <orvek/types.h>

#define BUILD_ID_SIZE_MAX 20

__BEGIN_DECLS
extern unsigned char vmorvek_build_id[BUILD_ID_SIZE_MAX];
// Searches a buffer of ELF notes for the build-ID note: 0 with build_id
// filled (unused tail zeroed), or -EINVAL.
int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size);
void init_vmorvek_build_id(void);
__END_DECLS
