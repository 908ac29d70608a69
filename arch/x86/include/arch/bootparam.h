// The boot parameter page of the x86 boot protocol, its setup header and
// the setup_data chain, as the kernel reads them. All little-endian.
#pragma once

#include <arch/e820.h>

#include <orvek/compiler.h>
#include <orvek/types.h>

#define E820_MAX_ENTRIES_ZEROPAGE 128
#define EDDMAXNR 6
#define EDD_MBR_SIG_MAX 16

#define SETUP_NONE 0
#define SETUP_E820_EXT 1
#define SETUP_EFI 4
#define SETUP_IMA 8
#define SETUP_RNG_SEED 9
#define SETUP_INDIRECT 0x80000000U

struct setup_data {
	u64 next;
	u32 type;
	u32 len;
	u8 data[];
} __packed;

struct setup_header {
	u8 setup_sects;
	u16 root_flags;
	u32 syssize;
	u16 ram_size;
	u16 vid_mode;
	u16 root_dev;
	u16 boot_flag;
	u16 jump;
	u32 header;
	u16 version;
	u32 realmode_swtch;
	u16 start_sys_seg;
	u16 kernel_version;
	u8 type_of_loader;
	u8 loadflags;
	u16 setup_move_size;
	u32 code32_start;
	u32 ramdisk_image;
	u32 ramdisk_size;
	u32 bootsect_kludge;
	u16 heap_end_ptr;
	u8 ext_loader_ver;
	u8 ext_loader_type;
	u32 cmd_line_ptr;
	u32 initrd_addr_max;
	u32 kernel_alignment;
	u8 relocatable_kernel;
	u8 min_alignment;
	u16 xloadflags;
	u32 cmdline_size;
	u32 hardware_subarch;
	u64 hardware_subarch_data;
	u32 payload_offset;
	u32 payload_length;
	u64 setup_data;
	u64 pref_address;
	u32 init_size;
	u32 handover_offset;
	u32 kernel_info_offset;
} __packed;

struct boot_e820_entry {
	u64 addr;
	u64 size;
	u32 type;
} __packed;

struct edd_info {
	u8 bytes[82];
} __packed;

struct boot_params {
	u8 screen_info[64];		// 0x000
	u8 apm_bios_info[20];		// 0x040
	u8 _pad2[4];			// 0x054
	u64 tboot_addr;			// 0x058
	u8 ist_info[16];		// 0x060
	u64 acpi_rsdp_addr;		// 0x070
	u8 _pad3[8];			// 0x078
	u8 hd0_info[16];		// 0x080
	u8 hd1_info[16];		// 0x090
	u8 sys_desc_table[16];		// 0x0a0
	u8 olpc_ofw_header[16];		// 0x0b0
	u32 ext_ramdisk_image;		// 0x0c0
	u32 ext_ramdisk_size;		// 0x0c4
	u32 ext_cmd_line_ptr;		// 0x0c8
	u8 _pad4[112];			// 0x0cc
	u32 cc_blob_address;		// 0x13c
	u8 edid_info[128];		// 0x140
	u8 efi_info[32];		// 0x1c0
	u32 alt_mem_k;			// 0x1e0
	u32 scratch;			// 0x1e4
	u8 e820_entries;		// 0x1e8
	u8 eddbuf_entries;		// 0x1e9
	u8 edd_mbr_sig_buf_entries;	// 0x1ea
	u8 kbd_status;			// 0x1eb
	u8 secure_boot;			// 0x1ec
	u8 _pad5[2];			// 0x1ed
	u8 sentinel;			// 0x1ef
	u8 _pad6[1];			// 0x1f0
	struct setup_header hdr;	// 0x1f1
	u8 _pad7[0x290 - 0x1f1 - sizeof(struct setup_header)];
	u32 edd_mbr_sig_buffer[EDD_MBR_SIG_MAX];	// 0x290
	struct boot_e820_entry e820_table[E820_MAX_ENTRIES_ZEROPAGE];	// 0x2d0
	u8 _pad8[48];			// 0xcd0
	struct edd_info eddbuf[EDDMAXNR];	// 0xd00
	u8 _pad9[276];			// 0xeec
} __packed;

static_assert(sizeof(struct setup_header) == 123);
static_assert(sizeof(struct boot_e820_entry) == 20);
static_assert(sizeof(struct boot_params) == 4096);
static_assert(__builtin_offsetof(struct boot_params, tboot_addr) == 0x058);
static_assert(__builtin_offsetof(struct boot_params, acpi_rsdp_addr) == 0x070);
static_assert(__builtin_offsetof(struct boot_params, ext_ramdisk_image) == 0x0c0);
static_assert(__builtin_offsetof(struct boot_params, ext_cmd_line_ptr) == 0x0c8);
static_assert(__builtin_offsetof(struct boot_params, cc_blob_address) == 0x13c);
static_assert(__builtin_offsetof(struct boot_params, efi_info) == 0x1c0);
static_assert(__builtin_offsetof(struct boot_params, e820_entries) == 0x1e8);
static_assert(__builtin_offsetof(struct boot_params, secure_boot) == 0x1ec);
static_assert(__builtin_offsetof(struct boot_params, sentinel) == 0x1ef);
static_assert(__builtin_offsetof(struct boot_params, hdr) == 0x1f1);
static_assert(__builtin_offsetof(struct boot_params, hdr.version) == 0x206);
static_assert(__builtin_offsetof(struct boot_params, hdr.type_of_loader) == 0x210);
static_assert(__builtin_offsetof(struct boot_params, hdr.ramdisk_image) == 0x218);
static_assert(__builtin_offsetof(struct boot_params, hdr.cmd_line_ptr) == 0x228);
static_assert(__builtin_offsetof(struct boot_params, hdr.setup_data) == 0x250);
static_assert(__builtin_offsetof(struct boot_params, hdr.kernel_info_offset) == 0x268);
static_assert(__builtin_offsetof(struct boot_params, edd_mbr_sig_buffer) == 0x290);
static_assert(__builtin_offsetof(struct boot_params, e820_table) == 0x2d0);
static_assert(__builtin_offsetof(struct boot_params, eddbuf) == 0xd00);
static_assert(__builtin_offsetof(struct boot_params, _pad9) == 0xeec);

// The start-info record a PVH loader hands to the 32-bit entry.
#define XEN_HVM_START_MAGIC_VALUE 0x336ec578

struct hvm_start_info {
	u32 magic;
	u32 version;
	u32 flags;
	u32 nr_modules;
	u64 modlist_paddr;
	u64 cmdline_paddr;
	u64 rsdp_paddr;
	u64 memmap_paddr;
	u32 memmap_entries;
	u32 reserved;
};

struct hvm_modlist_entry {
	u64 paddr;
	u64 size;
	u64 cmdline_paddr;
	u64 reserved;
};

struct hvm_memmap_table_entry {
	u64 addr;
	u64 size;
	u32 type;
	u32 reserved;
};

static_assert(sizeof(struct hvm_start_info) == 56);
static_assert(__builtin_offsetof(struct hvm_start_info, memmap_entries) == 48);
static_assert(sizeof(struct hvm_memmap_table_entry) == 24);

__BEGIN_DECLS
extern struct boot_params boot_params;
__END_DECLS
