// The interrupt descriptor table of the boot processor.
#include <arch/setup.h>
#include <orvek/init.h>
#include <orvek/string.h>

#define IDT_ENTRIES 256
#define NUM_EXCEPTION_VECTORS 32
#define EARLY_IDT_HANDLER_SIZE 9
#define __KERNEL_CS 0x10
#define GATE_INTERRUPT 0x8e

struct gate_struct {
	u16 offset_low;
	u16 segment;
	u8 ist;
	u8 type;
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __packed;
static_assert(sizeof(struct gate_struct) == 16);

struct desc_ptr {
	u16 size;
	u64 address;
} __packed;

extern "C" const char early_idt_handler_array[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE];

// Page-aligned so that it can later be mapped read-only.
__attribute__((aligned(4096))) static struct gate_struct idt_table[IDT_ENTRIES];

static constinit struct desc_ptr idt_descr = {IDT_ENTRIES * 16 - 1, 0};

static void set_intr_gate(unsigned int vector, const void *handler)
{
	unsigned long addr = (unsigned long)handler;
	struct gate_struct g = {};
	g.offset_low = (u16)addr;
	g.segment = __KERNEL_CS;
	g.type = GATE_INTERRUPT;
	g.offset_middle = (u16)(addr >> 16);
	g.offset_high = (u32)(addr >> 32);
	idt_table[vector] = g;
}

// Installs the 32 early exception stubs and loads the table.
extern "C" void idt_setup_early_handler(void)
{
	for (unsigned int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		set_intr_gate(i, early_idt_handler_array[i]);
	idt_descr.address = (u64)idt_table;
	asm volatile("lidt %0" : : "m"(idt_descr));
}
