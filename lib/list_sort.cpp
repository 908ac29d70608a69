// Bottom-up merge sort of a list with a fixed merge schedule.
//
// The input is taken element by element; pending is a chain (through the
// first element's prev) of sorted NULL-terminated sublists of power-of-two
// sizes, newest first. Two sublists of 2^k elements are merged when the
// number of elements taken so far reaches an odd multiple of 2^k, so no
// merge is worse than 2:1 and pending never holds three sublists of one
// size. Nothing is allocated: the pending chain reuses the prev links.
#include <orvek/list_sort.h>

namespace {

// Merges two NULL-terminated sorted lists; on ties a (the older input)
// goes first, which keeps the sort stable. prev links are left stale.
struct list_head *merge(void *priv, list_cmp_func_t cmp, struct list_head *a, struct list_head *b)
{
	struct list_head *head = nullptr, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

// The last merge, which also restores the prev links and closes the
// circle through head.
void merge_final(void *priv, list_cmp_func_t cmp, struct list_head *head, struct list_head *a,
		 struct list_head *b)
{
	struct list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	// Link the rest of the remaining input. A long run needs no
	// comparison, but a comparison function that yields the processor
	// still gets called once every 256 elements.
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

} // namespace

extern "C" void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp)
{
	struct list_head *list = head->next, *pending = nullptr;
	size_t count = 0;

	if (list == head->prev)
		return;

	head->prev->next = nullptr;

	do {
		size_t bits;
		struct list_head **tail = &pending;

		// Skip one pending sublist per trailing one bit of count; when
		// a higher bit remains, the two sublists there have equal size.
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		if (likely(bits)) {
			struct list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	// Merge everything pending, newest first; the oldest sublist goes
	// through the final merge.
	list = pending;
	pending = pending->prev;
	for (;;) {
		struct list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
