// The real-mode blob below 1 MiB: secondary-processor start, BIOS reboot.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// At the start of the blob's copy; every field but the last is a physical
// address once the copy is relocated.
struct real_mode_header {
	u32 text_start;
	u32 ro_end;
	u32 trampoline_start;
	u32 trampoline_header;
	u32 sev_es_trampoline_start;
	u32 trampoline_start64;
	u32 trampoline_pgd;
	u32 wakeup_start;
	u32 wakeup_header;
	u32 machine_real_restart_asm;
	u32 machine_real_restart_seg;
};
static_assert(sizeof(struct real_mode_header) == 44);

// Read by the blob's 32-bit code on its way to long mode.
struct trampoline_header {
	u64 start;  // kernel virtual address of the 64-bit secondary start
	u64 efer;
	u32 cr4;
	u32 flags;
};
static_assert(sizeof(struct trampoline_header) == 24);
static_assert(__builtin_offsetof(struct trampoline_header, efer) == 8);
static_assert(__builtin_offsetof(struct trampoline_header, cr4) == 16);

#define TH_FLAGS_SME_ACTIVE_BIT 0
// The blob's last word, checked by its S3 wake-up entry.
#define REAL_MODE_END_SIGNATURE 0x65a22c82u

__BEGIN_DECLS
extern unsigned char real_mode_blob[];
extern unsigned char real_mode_blob_end[];
extern unsigned char real_mode_relocs[];
// Direct-map address of the relocated copy; null until reserved.
extern struct real_mode_header *real_mode_header;
extern u32 *trampoline_cr4_features;

void reserve_real_mode(void);
void init_real_mode(void);
void load_trampoline_pgtable(void);
// Copies and relocates the blob into dst (physical address base);
// returns false when the relocation list does not fit the blob.
bool realmode_relocate(unsigned char *dst, u32 base, const unsigned char *blob, size_t size,
		       const unsigned char *relocs);
__END_DECLS
