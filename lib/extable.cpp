// Sorting and searching exception tables.
#include <orvek/bsearch.h>
#include <orvek/extable.h>
#include <orvek/sort.h>

static int cmp_ex_sort(const void *a, const void *b)
{
	unsigned long x = ex_insn_addr((const struct exception_table_entry *)a);
	unsigned long y = ex_insn_addr((const struct exception_table_entry *)b);
	return x > y ? 1 : x < y ? -1 : 0;
}

// Entries hold displacements from their own fields: moving an entry by d
// bytes changes each displacement by -d so that it keeps its targets.
static void swap_ex(void *a, void *b, int size)
{
	(void)size;
	auto *x = (struct exception_table_entry *)a;
	auto *y = (struct exception_table_entry *)b;
	int delta = (int)((char *)b - (char *)a);
	struct exception_table_entry tmp = *x;
	x->insn = y->insn + delta;
	y->insn = tmp.insn - delta;
	x->fixup = y->fixup + delta;
	y->fixup = tmp.fixup - delta;
	x->data = y->data;
	y->data = tmp.data;
}

extern "C" void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(*start), cmp_ex_sort, swap_ex);
}

static int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long k = *(const unsigned long *)key;
	unsigned long v = ex_insn_addr((const struct exception_table_entry *)elt);
	return k > v ? 1 : k < v ? -1 : 0;
}

extern "C" const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
							      unsigned long value)
{
	return (const struct exception_table_entry *)bsearch(&value, base, num, sizeof(*base), cmp_ex_search);
}
