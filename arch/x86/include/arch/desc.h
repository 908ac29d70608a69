// Segment and gate descriptors: the GDT layout, IDT gates and the TSS.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// GDT entries and the selectors built from them.
#define GDT_ENTRY_KERNEL32_CS 1
#define GDT_ENTRY_KERNEL_CS 2
#define GDT_ENTRY_KERNEL_DS 3
#define GDT_ENTRY_DEFAULT_USER32_CS 4
#define GDT_ENTRY_DEFAULT_USER_DS 5
#define GDT_ENTRY_DEFAULT_USER_CS 6
#define GDT_ENTRY_TSS 8
#define GDT_ENTRY_LDT 10
#define GDT_ENTRY_TLS_MIN 12
#define GDT_ENTRY_TLS_MAX 14
#define GDT_ENTRY_PER_CPU 15
#define GDT_ENTRIES 16

#define __KERNEL32_CS (GDT_ENTRY_KERNEL32_CS * 8)
#define __KERNEL_CS (GDT_ENTRY_KERNEL_CS * 8)
#define __KERNEL_DS (GDT_ENTRY_KERNEL_DS * 8)
#define __USER32_CS (GDT_ENTRY_DEFAULT_USER32_CS * 8 + 3)
#define __USER_DS (GDT_ENTRY_DEFAULT_USER_DS * 8 + 3)
#define __USER_CS (GDT_ENTRY_DEFAULT_USER_CS * 8 + 3)
#define __CPUNODE_SEG (GDT_ENTRY_PER_CPU * 8 + 3)

// Gate types.
#define GATE_INTERRUPT 0xe
#define GATE_TRAP 0xf
#define DESC_TSS 0x9

// The 16-bit attribute word of a gate.
struct idt_bits {
	u16 ist : 3, zero : 5, type : 5, dpl : 2, p : 1;
} __packed;
static_assert(sizeof(struct idt_bits) == 2);

// One 16-byte gate in the hardware's format.
struct gate_struct {
	u16 offset_low;
	u16 segment;
	struct idt_bits bits;
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __packed;
static_assert(sizeof(struct gate_struct) == 16);
static_assert(__builtin_offsetof(struct gate_struct, offset_high) == 8);

// The operand of LIDT, LGDT, SIDT and SGDT.
struct desc_ptr {
	u16 size;
	unsigned long address;
} __packed;
static_assert(sizeof(struct desc_ptr) == 10);

// One entry of a boot-time gate table.
struct idt_data {
	unsigned int vector;
	unsigned int segment;
	struct idt_bits bits;
	const void *addr;
};

static inline unsigned long gate_offset(const struct gate_struct *g)
{
	return g->offset_low | ((unsigned long)g->offset_middle << 16) | ((unsigned long)g->offset_high << 32);
}

static inline unsigned long gate_segment(const struct gate_struct *g)
{
	return g->segment;
}

// Builds the gate for a table entry: the handler address split in three.
static inline void idt_init_desc(struct gate_struct *gate, const struct idt_data *d)
{
	unsigned long addr = (unsigned long)d->addr;
	gate->offset_low = (u16)addr;
	gate->segment = (u16)d->segment;
	gate->bits = d->bits;
	gate->offset_middle = (u16)(addr >> 16);
	gate->offset_high = (u32)(addr >> 32);
	gate->reserved = 0;
}

// The hardware part of the task-state segment: the stack pointers the
// processor loads on a privilege change (sp0) and for IST gates.
struct x86_hw_tss {
	u32 reserved1;
	u64 sp0;
	u64 sp1;
	u64 sp2;
	u64 reserved2;
	u64 ist[7];
	u32 reserved3;
	u32 reserved4;
	u16 reserved5;
	u16 io_bitmap_base;
} __packed;
static_assert(sizeof(struct x86_hw_tss) == 104);
static_assert(__builtin_offsetof(struct x86_hw_tss, ist) == 36);

// The I/O permission map of a user thread (one bit per port, a set bit
// denies it) as the processor reads it from the TSS, with the generation
// of the copy it holds, and a second map that allows every port (I/O
// privilege level 3). Each map is followed by the all-ones byte the
// processor reads past its end.
#define IO_BITMAP_BITS 65536
#define IO_BITMAP_BYTES (IO_BITMAP_BITS / 8)
#define IO_BITMAP_LONGS (IO_BITMAP_BYTES / sizeof(long))

struct x86_io_bitmap {
	u64 prev_sequence;  // the bitmap generation copied last
	unsigned int prev_max;  // bytes of that copy that allow any port
	unsigned long bitmap[IO_BITMAP_LONGS + 1];
	unsigned long mapall[IO_BITMAP_LONGS + 1];
};

struct tss_struct {
	struct x86_hw_tss x86_tss;
	struct x86_io_bitmap io_bitmap;
} __aligned(64);

// Offsets of the maps from the TSS base, as the processor takes them, and
// an offset beyond the segment limit: every user port access faults.
#define IO_BITMAP_OFFSET_VALID_MAP (__builtin_offsetof(struct tss_struct, io_bitmap.bitmap))
#define IO_BITMAP_OFFSET_VALID_ALL (__builtin_offsetof(struct tss_struct, io_bitmap.mapall))
#define IO_BITMAP_OFFSET_INVALID (__builtin_offsetof(struct tss_struct, io_bitmap.mapall) + sizeof(unsigned long) * (IO_BITMAP_LONGS + 1))
// The TSS limit ends right below the invalid offset.
#define __KERNEL_TSS_LIMIT (IO_BITMAP_OFFSET_INVALID - 1)
static_assert(IO_BITMAP_OFFSET_VALID_MAP == 0x78);
static_assert(IO_BITMAP_OFFSET_VALID_ALL == 0x2080);
static_assert(IO_BITMAP_OFFSET_INVALID == 0x4088);

// A 16-byte system descriptor (TSS, LDT) as laid out in the GDT.
struct ldttss_desc {
	u16 limit0;
	u16 base0;
	u16 base1 : 8, type : 5, dpl : 2, p : 1;
	u16 limit1 : 4, zero0 : 3, g : 1, base2 : 8;
	u32 base3;
	u32 zero1;
} __packed;
static_assert(sizeof(struct ldttss_desc) == 16);

// An 8-byte code or data segment descriptor.
struct desc_struct {
	u16 limit0;
	u16 base0;
	u16 base1 : 8, type : 4, s : 1, dpl : 2, p : 1;
	u16 limit1 : 4, avl : 1, l : 1, d : 1, g : 1, base2 : 8;
} __packed;
static_assert(sizeof(struct desc_struct) == 8);

static inline void set_tssldt_descriptor(struct ldttss_desc *d, unsigned long addr, unsigned type, unsigned size)
{
	*d = {};
	d->limit0 = (u16)size;
	d->base0 = (u16)addr;
	d->base1 = (addr >> 16) & 0xff;
	d->type = type;
	d->p = 1;
	d->limit1 = (size >> 16) & 0xf;
	d->base2 = (addr >> 24) & 0xff;
	d->base3 = (u32)(addr >> 32);
}

static inline void native_load_idt(const struct desc_ptr *dtr)
{
	asm volatile("lidt %0" : : "m"(*dtr));
}

static inline void native_store_idt(struct desc_ptr *dtr)
{
	asm volatile("sidt %0" : "=m"(*dtr));
}

static inline void native_load_gdt(const struct desc_ptr *dtr)
{
	asm volatile("lgdt %0" : : "m"(*dtr));
}

static inline void native_store_gdt(struct desc_ptr *dtr)
{
	asm volatile("sgdt %0" : "=m"(*dtr));
}

static inline void native_load_tr_desc(void)
{
	asm volatile("ltr %w0" : : "q"(GDT_ENTRY_TSS * 8));
}
