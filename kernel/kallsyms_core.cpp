// Decoding of the kernel symbol table. Everything here reads the read-only
// arrays only, so it is safe in any context, NMI handlers included.
#include "kallsyms_internal.h"

#include <orvek/errno.h>
#include <orvek/kallsyms.h>
#include <orvek/string.h>

unsigned long kallsyms_sym_address(const struct kallsyms_table *t, u32 idx)
{
	s32 v = t->offsets[idx];

	if (v >= 0)
		return (unsigned long)(u32)v;
	return (unsigned long)(t->relative_base - 1 - (s64)v);
}

static u32 entry_length(const struct kallsyms_table *t, u32 *off)
{
	u32 len = t->names[(*off)++];

	if (len & 0x80)
		len = (len & 0x7f) | ((u32)t->names[(*off)++] << 7);
	return len;
}

u32 kallsyms_expand_symbol(const struct kallsyms_table *t, u32 off, char *result, size_t maxlen)
{
	u32 len = entry_length(t, &off);
	u32 next = off + len;
	bool skipped_first = false;

	for (; off < next; off++) {
		for (const char *tok = &t->token_table[t->token_index[t->names[off]]]; *tok; tok++) {
			if (!skipped_first) {
				skipped_first = true;
				continue;
			}
			if (maxlen <= 1)
				goto out;
			*result++ = *tok;
			maxlen--;
		}
	}
out:
	if (maxlen)
		*result = '\0';
	return next;
}

char kallsyms_get_symbol_type(const struct kallsyms_table *t, u32 off)
{
	u32 o = off;

	entry_length(t, &o);
	return t->token_table[t->token_index[t->names[o]]];
}

u32 kallsyms_get_symbol_offset(const struct kallsyms_table *t, u32 idx)
{
	u32 off = t->markers[idx >> 8];

	for (u32 i = 0; i < (idx & 0xff); i++) {
		u32 len = entry_length(t, &off);
		off += len;
	}
	return off;
}

u32 kallsyms_get_symbol_pos(const struct kallsyms_table *t, unsigned long addr, unsigned long *symbolsize,
			    unsigned long *offset)
{
	u32 low = 0, high = t->num_syms;

	while (high - low > 1) {
		u32 mid = low + (high - low) / 2;
		if (kallsyms_sym_address(t, mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	while (low > 0 && kallsyms_sym_address(t, low - 1) == kallsyms_sym_address(t, low))
		low--;

	unsigned long start = kallsyms_sym_address(t, low);
	unsigned long end = 0;
	for (u32 i = low + 1; i < t->num_syms; i++) {
		if (kallsyms_sym_address(t, i) > start) {
			end = kallsyms_sym_address(t, i);
			break;
		}
	}
	if (!end)
		end = (addr >= t->init_begin && addr < t->init_end) ? t->init_end : t->image_end;
	if (symbolsize)
		*symbolsize = end - start;
	if (offset)
		*offset = addr - start;
	return low;
}

u32 kallsyms_get_symbol_seq(const struct kallsyms_table *t, u32 pos)
{
	const u8 *p = &t->seqs_of_names[3 * pos];

	return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
}

static int compare_at(const struct kallsyms_table *t, const char *name, u32 pos)
{
	char buf[KSYM_NAME_LEN];

	kallsyms_expand_symbol(t, kallsyms_get_symbol_offset(t, kallsyms_get_symbol_seq(t, pos)), buf, sizeof(buf));
	return strcmp(name, buf);
}

int kallsyms_lookup_names_in(const struct kallsyms_table *t, const char *name, u32 *start, u32 *end)
{
	if (!t->num_syms)
		return -ESRCH;
	long low = 0, high = (long)t->num_syms - 1, mid = 0;
	int ret = 1;

	while (low <= high) {
		mid = low + (high - low) / 2;
		ret = compare_at(t, name, (u32)mid);
		if (ret > 0)
			low = mid + 1;
		else if (ret < 0)
			high = mid - 1;
		else
			break;
	}
	if (ret)
		return -ESRCH;

	long lo = mid;
	while (lo > 0 && !compare_at(t, name, (u32)(lo - 1)))
		lo--;
	*start = (u32)lo;
	if (end) {
		long hi = mid;
		while (hi < (long)t->num_syms - 1 && !compare_at(t, name, (u32)(hi + 1)))
			hi++;
		*end = (u32)hi;
	}
	return 0;
}
