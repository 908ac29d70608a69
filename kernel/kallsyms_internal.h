// The kernel symbol table's arrays and the decoding shared by the running
// kernel (over the arrays linked into the image) and the host checks (over
// arrays read from a built image or generated for a test).
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// One symbol table as tools/kallsyms lays it out. Entry i of offsets is
// the address of symbol i when non-negative, else relative_base - 1 - v.
// Each names entry is a length (one byte below 128, else two: low 7 bits
// with the top bit set, then the next 8 bits) and that many token bytes;
// the first character of an expansion is the type letter. markers[k] is
// the names offset of entry 256k; seqs_of_names holds, big-endian in 3
// bytes, the index of the j-th symbol in byte-wise name order.
struct kallsyms_table {
	u32 num_syms;
	const s32 *offsets;
	u64 relative_base;
	const u8 *names;
	const u32 *markers;
	const u8 *seqs_of_names;
	const char *token_table;
	const u16 *token_index;
	// Where the last symbol of the text and of the init text end.
	unsigned long image_end;
	unsigned long init_begin;
	unsigned long init_end;
};

unsigned long kallsyms_sym_address(const struct kallsyms_table *t, u32 idx);
// Expands the entry at off into result (type letter dropped, at most
// maxlen - 1 characters and a NUL); returns the offset of the next entry.
u32 kallsyms_expand_symbol(const struct kallsyms_table *t, u32 off, char *result, size_t maxlen);
char kallsyms_get_symbol_type(const struct kallsyms_table *t, u32 off);
u32 kallsyms_get_symbol_offset(const struct kallsyms_table *t, u32 idx);
// The index of the symbol that contains addr (the first of several at one
// address) and, when wanted, its size and addr's offset in it.
u32 kallsyms_get_symbol_pos(const struct kallsyms_table *t, unsigned long addr, unsigned long *symbolsize,
			    unsigned long *offset);
// The first and last sorted positions of name; 0 or -ESRCH.
int kallsyms_lookup_names_in(const struct kallsyms_table *t, const char *name, u32 *start, u32 *end);
u32 kallsyms_get_symbol_seq(const struct kallsyms_table *t, u32 pos);
