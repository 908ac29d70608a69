// The architecture's per-thread state kept in the task: TLS descriptors,
// segment selectors and bases, the fault record of the last trap, and the
// FPU state.
#pragma once

#include <arch/desc.h>
#include <arch/fpu.h>
#include <orvek/types.h>

#define GDT_ENTRY_TLS_ENTRIES 3

struct io_bitmap;

struct thread_struct {
	struct desc_struct tls_array[GDT_ENTRY_TLS_ENTRIES];  // GDT entries 12-14
	unsigned long sp;
	unsigned short es;
	unsigned short ds;
	unsigned short fsindex;
	unsigned short gsindex;
	unsigned long fsbase;
	unsigned long gsbase;
	unsigned long trap_nr;
	unsigned long error_code;
	// The I/O permission bitmap, shared with children forked while the
	// thread had it (changed only by its own thread, copied first when
	// shared), and the emulated I/O privilege level, 0 or 3.
	struct io_bitmap *io_bitmap;
	unsigned long iopl_emul;
	unsigned int iopl_warn : 1;
	// Kept last: the register buffer at its end is the largest member.
	struct fpu fpu;
};
