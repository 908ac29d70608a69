// ID tables (IDR) on the radix tree and ID allocators (IDA) on the XArray.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/find.h>
#include <orvek/idr.h>
#include <orvek/slab.h>

// ---------------------------------------------------------------------------
// IDR. Writers hold the caller's lock; lookups may run under RCU.

extern "C" int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int base = idr->idr_base;
	unsigned int id = *nextid;

	if (WARN_ON_ONCE(!(idr->idr_rt.xa_flags & ROOT_IS_IDR)))
		idr->idr_rt.xa_flags |= IDR_RT_MARKER;
	if (base > max)
		return -ENOSPC;

	id = (id < base) ? 0 : id - base;
	radix_tree_iter_init(&iter, id);
	slot = idr_get_free(&idr->idr_rt, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return (int)PTR_ERR(slot);

	// The ID is the caller's before the pointer is visible to readers:
	// the replace publishes it with release order.
	*nextid = (u32)(iter.index + base);
	radix_tree_iter_replace(&idr->idr_rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->idr_rt, &iter, IDR_FREE);

	return 0;
}

extern "C" int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = (u32)start;
	int ret;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;

	ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? (unsigned long)(end - 1) : INT_MAX, gfp);
	if (ret)
		return ret;

	return (int)id;
}

extern "C" int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = idr->idr_next;
	int err;
	unsigned long max = end > 0 ? (unsigned long)(end - 1) : INT_MAX;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	if ((int)id < start)
		id = (u32)start;

	err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if ((err == -ENOSPC) && (id > (u32)start)) {
		id = (u32)start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;

	idr->idr_next = id + 1;
	return (int)id;
}

extern "C" void *idr_find(const struct idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->idr_rt, id - idr->idr_base);
}

extern "C" void *idr_remove(struct idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->idr_rt, id - idr->idr_base, nullptr);
}

extern "C" int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned long base = idr->idr_base;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		int ret;
		unsigned long id = iter.index + base;

		if (WARN_ON_ONCE(id > INT_MAX))
			break;
		ret = fn((int)id, rcu_dereference_raw(*slot), data);
		if (ret)
			return ret;
	}

	return 0;
}

extern "C" void *idr_get_next_ul(struct idr *idr, unsigned long *nextid)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	void *entry = nullptr;
	unsigned long base = idr->idr_base;
	unsigned long id = *nextid;

	id = (id < base) ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id) {
		entry = rcu_dereference_raw(*slot);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		// A node in the head slot means the tree grew under us; a
		// retry entry means we were in a node being freed.
		if (slot != &idr->idr_rt.xa_head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;

	*nextid = iter.index + base;
	return entry;
}

extern "C" void *idr_get_next(struct idr *idr, int *nextid)
{
	unsigned long id = (unsigned long)*nextid;
	void *entry = idr_get_next_ul(idr, &id);

	if (WARN_ON_ONCE(id > INT_MAX))
		return nullptr;
	*nextid = (int)id;
	return entry;
}

extern "C" void *idr_replace(struct idr *idr, void *ptr, unsigned long id)
{
	struct radix_tree_node *node;
	void __rcu **slot = nullptr;
	void *entry;

	id -= idr->idr_base;

	entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->idr_rt, id, IDR_FREE))
		return ERR_PTR(-ENOENT);

	__radix_tree_replace(&idr->idr_rt, node, slot, ptr);

	return entry;
}

extern "C" void idr_destroy(struct idr *idr)
{
	void *head = rcu_dereference_raw(idr->idr_rt.xa_head);

	if (radix_tree_is_internal_node(head))
		radix_tree_free_nodes((struct radix_tree_node *)((unsigned long)head & ~RADIX_TREE_INTERNAL_NODE));
	idr->idr_rt.xa_head = nullptr;
	idr->idr_rt.xa_flags |= (gfp_t)(1U << (ROOT_TAG_SHIFT + IDR_FREE));
}

// ---------------------------------------------------------------------------
// IDA. Every operation holds xa_lock with interrupts disabled; memory is
// allocated under it only with GFP_NOWAIT, otherwise the lock is dropped
// and the search starts over.

namespace {

inline bool ida_bitmap_full(const struct ida_bitmap *bitmap)
{
	for (unsigned long w : bitmap->bitmap)
		if (w != ~0UL)
			return false;
	return true;
}

inline bool ida_bitmap_empty(const struct ida_bitmap *bitmap)
{
	for (unsigned long w : bitmap->bitmap)
		if (w)
			return false;
	return true;
}

inline unsigned long ida_id(const struct xa_state *xas, unsigned int bit)
{
	return xas->xa_index * IDA_BITMAP_BITS + bit;
}

} // namespace

extern "C" int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned int bit = min % IDA_BITMAP_BITS;
	unsigned long flags;
	struct ida_bitmap *bitmap, *alloc = nullptr;
	void *entry;

	if ((int)min < 0)
		return -ENOSPC;
	if ((int)max < 0)
		max = INT_MAX;

retry:
	xas_lock_irqsave(&xas, flags);
next:
	bitmap = nullptr;
	entry = xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK);
	if (xas.xa_index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (ida_id(&xas, bit) > max)
		goto nospc;

	if (xa_is_value(entry)) {
		unsigned long tmp = xa_to_value(entry);

		if (bit < BITS_PER_XA_VALUE) {
			bit = (unsigned int)find_next_zero_bit(&tmp, BITS_PER_XA_VALUE, bit);
			if (ida_id(&xas, bit) > max)
				goto nospc;
			if (bit < BITS_PER_XA_VALUE) {
				tmp |= 1UL << bit;
				xas_store(&xas, xa_mk_value(tmp));
				goto out;
			}
		}
		// The low 63 IDs no longer suffice: move to a bitmap.
		bitmap = alloc;
		if (!bitmap)
			bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
		if (!bitmap)
			goto alloc;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			bitmap->bitmap[0] = 0;
			alloc = bitmap;
			goto out;
		}
		entry = bitmap;
	}

	bitmap = (struct ida_bitmap *)entry;
	if (bitmap) {
		bit = (unsigned int)find_next_zero_bit(bitmap->bitmap, IDA_BITMAP_BITS, bit);
		if (ida_id(&xas, bit) > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;

		__set_bit(bit, bitmap->bitmap);
		if (ida_bitmap_full(bitmap))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else {
		if (bit < BITS_PER_XA_VALUE) {
			entry = xa_mk_value(1UL << bit);
		} else {
			bitmap = alloc;
			if (!bitmap)
				bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
			if (!bitmap)
				goto alloc;
			__set_bit(bit, bitmap->bitmap);
			entry = bitmap;
		}
		xas_store(&xas, entry);
		// A bitmap that could not be stored is kept as the spare for
		// the retry (cleared again).
		if (xas_error(&xas) && bitmap) {
			__clear_bit(bit, bitmap->bitmap);
			alloc = bitmap;
		}
	}
out:
	xas_unlock_irqrestore(&xas, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.xa_index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	if (xas_error(&xas)) {
		// The walk may have built nodes for the ID it could not store.
		xas_lock_irqsave(&xas, flags);
		xas_trim_failed(&xas);
		xas_unlock_irqrestore(&xas, flags);
		kfree(alloc);
		return xas_error(&xas);
	}
	if (bitmap != alloc)
		kfree(alloc);
	return (int)ida_id(&xas, bit);
alloc:
	xas_unlock_irqrestore(&xas, flags);
	alloc = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), gfp);
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;
nospc:
	xas_unlock_irqrestore(&xas, flags);
	kfree(alloc);
	return -ENOSPC;
}

extern "C" void ida_free(struct ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned int bit = id % IDA_BITMAP_BITS;
	struct ida_bitmap *bitmap = nullptr;
	unsigned long flags;
	void *entry;

	if ((int)id < 0)
		return;

	xas_lock_irqsave(&xas, flags);
	entry = xas_load(&xas);

	if (xa_is_value(entry)) {
		unsigned long v = xa_to_value(entry);

		if (bit >= BITS_PER_XA_VALUE || !(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		xas_store(&xas, v ? xa_mk_value(v) : nullptr);
	} else {
		bitmap = (struct ida_bitmap *)entry;
		if (!bitmap || !test_bit(bit, bitmap->bitmap))
			goto err;
		__clear_bit(bit, bitmap->bitmap);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (ida_bitmap_empty(bitmap))
			xas_store(&xas, nullptr);
		else
			bitmap = nullptr;
	}
	xas_unlock_irqrestore(&xas, flags);
	// Nothing reads the bitmap without the lock: free it at once.
	kfree(bitmap);
	return;
err:
	xas_unlock_irqrestore(&xas, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

extern "C" void ida_destroy(struct ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	void *entry;
	unsigned long flags;

	xas_lock_irqsave(&xas, flags);
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
	}
	xas_unlock_irqrestore(&xas, flags);
}
