// Scalable bitmaps and tag queues.
//
// A bit is free when it is clear in word, or set in both word and cleared.
// Allocation claims a bit with an acquire test-and-set; a free sets the bit
// in cleared (fully ordered), and cleared is folded back into word in bulk,
// under the word's swap_lock, only when an allocator finds the word full.
// The per-CPU hints are read and written without atomics, by their own
// CPU and by frees naming that CPU: a lost update only moves a search.
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/percpu.h>
#include <orvek/random.h>
#include <orvek/sbitmap.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>

// Needed for cpu_possible_mask (hints of every possible CPU).
#include <orvek/cpumask.h>

namespace {

// The largest shift up to 6 with at least 4 bits per word in use, so that
// small maps still spread over several words.
unsigned int sbitmap_calculate_shift(unsigned int depth)
{
	unsigned int shift = 6;

	if (depth >= 4) {
		while ((4U << shift) > depth)
			shift--;
	}
	return shift;
}

int init_alloc_hint(struct sbitmap *sb, gfp_t flags)
{
	unsigned int depth = sb->depth;

	sb->alloc_hint = alloc_percpu_gfp(unsigned int, flags);
	if (!sb->alloc_hint)
		return -ENOMEM;
	if (depth && !sb->round_robin) {
		unsigned int i;

		for_each_possible_cpu(i)
			*per_cpu_ptr(sb->alloc_hint, i) = __get_random_u32_below(depth);
	}
	return 0;
}

unsigned int update_alloc_hint_before_get(struct sbitmap *sb, unsigned int depth)
{
	unsigned int hint = this_cpu_read(*sb->alloc_hint);

	if (unlikely(hint >= depth)) {
		hint = depth ? __get_random_u32_below(depth) : 0;
		this_cpu_write(*sb->alloc_hint, hint);
	}
	return hint;
}

void update_alloc_hint_after_get(struct sbitmap *sb, unsigned int depth, unsigned int hint, int nr)
{
	if (nr == -1) {
		// The map is full: start over from the beginning next time.
		this_cpu_write(*sb->alloc_hint, 0);
	} else if ((unsigned int)nr == hint || unlikely(sb->round_robin)) {
		// Only move the hint when this CPU used it, so that CPUs keep
		// to their own words.
		hint = (unsigned int)nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		this_cpu_write(*sb->alloc_hint, hint);
	}
}

// Folds the cleared bits back into word. Returns true when the word may
// now have a free bit worth searching for.
bool sbitmap_deferred_clear(struct sbitmap_word *map, unsigned int depth, unsigned int alloc_hint, bool wrap)
{
	raw_spin_lock_irqsave_guard guard(&map->swap_lock);

	if (!map->cleared) {
		if (depth == 0)
			return false;
		unsigned long word_mask = ~0UL >> (BITS_PER_LONG - depth);
		// Without wrapping the search cannot use the bits below the hint.
		if (!wrap && alloc_hint)
			word_mask &= ~((1UL << alloc_hint) - 1);
		return (READ_ONCE(map->word) & word_mask) != word_mask;
	}

	unsigned long mask = xchg(&map->cleared, 0UL);
	__atomic_fetch_and(&map->word, ~mask, __ATOMIC_SEQ_CST);
	return true;
}

int __sbitmap_get_word(unsigned long *word, unsigned long depth, unsigned int hint, bool wrap)
{
	int nr;

	// Wrapping from bit 0 would search the same bits twice.
	wrap = wrap && hint;
	for (;;) {
		nr = (int)find_next_zero_bit(word, depth, hint);
		if (unlikely((unsigned long)nr >= depth)) {
			if (hint && wrap) {
				hint = 0;
				continue;
			}
			return -1;
		}
		if (!test_and_set_bit_lock(nr, word))
			break;
		// Another CPU won the bit: go on after it.
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
	}
	return nr;
}

int sbitmap_find_bit_in_word(struct sbitmap_word *map, unsigned int depth, unsigned int alloc_hint, bool wrap)
{
	int nr;

	do {
		nr = __sbitmap_get_word(&map->word, depth, alloc_hint, wrap);
		if (nr != -1)
			break;
		if (!sbitmap_deferred_clear(map, depth, alloc_hint, wrap))
			break;
	} while (1);
	return nr;
}

int sbitmap_find_bit(struct sbitmap *sb, unsigned int depth, unsigned int index, unsigned int alloc_hint,
		     bool wrap)
{
	int nr = -1;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		nr = sbitmap_find_bit_in_word(&sb->map[index], min(__map_depth(sb, (int)index), depth), alloc_hint,
					      wrap);
		if (nr != -1) {
			nr += (int)(index << sb->shift);
			break;
		}
		// Later words are searched from their first bit.
		alloc_hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
	return nr;
}

int __sbitmap_get(struct sbitmap *sb, unsigned int alloc_hint)
{
	unsigned int index = SB_NR_TO_INDEX(sb, alloc_hint);

	// Round robin starts at the hint's own bit and does not wrap; the
	// others need the hint only to choose the word.
	if (sb->round_robin)
		alloc_hint = SB_NR_TO_BIT(sb, alloc_hint);
	else
		alloc_hint = 0;
	return sbitmap_find_bit(sb, UINT_MAX, index, alloc_hint, !sb->round_robin);
}

int __sbitmap_get_shallow(struct sbitmap *sb, unsigned int alloc_hint, unsigned long shallow_depth)
{
	unsigned int index = SB_NR_TO_INDEX(sb, alloc_hint);

	alloc_hint = SB_NR_TO_BIT(sb, alloc_hint);
	return sbitmap_find_bit(sb, (unsigned int)min(shallow_depth, (unsigned long)UINT_MAX), index, alloc_hint,
				true);
}

unsigned int __sbitmap_weight(const struct sbitmap *sb, bool set)
{
	unsigned int weight = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		const struct sbitmap_word *word = &sb->map[i];
		unsigned int word_depth = __map_depth(sb, (int)i);

		if (set)
			weight += bitmap_weight(&word->word, word_depth);
		else
			weight += bitmap_weight(&word->cleared, word_depth);
	}
	return weight;
}

unsigned int sbitmap_cleared(const struct sbitmap *sb)
{
	return __sbitmap_weight(sb, false);
}

unsigned int sbq_calc_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	// The usable depth when every word is limited to the smallest
	// shallow depth in use; waking more waiters than that could ever be
	// satisfied would only make them sleep again.
	unsigned int shift = sbq->sb.shift;
	unsigned int shallow_depth = min(1U << shift, sbq->min_shallow_depth);

	depth = (depth >> shift) * shallow_depth + min(depth & ((1U << shift) - 1), shallow_depth);
	return clamp(depth / SBQ_WAIT_QUEUES, 1U, (unsigned int)SBQ_WAKE_BATCH);
}

void sbitmap_queue_update_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int wake_batch = sbq_calc_wake_batch(sbq, depth);

	if (sbq->wake_batch != wake_batch)
		WRITE_ONCE(sbq->wake_batch, wake_batch);
}

inline int sbq_index_inc(int index)
{
	return (index + 1) & (SBQ_WAIT_QUEUES - 1);
}

void __sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr)
{
	if (!atomic_read(&sbq->ws_active))
		return;

	int wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		// Advance before looking, so that one queue need not empty
		// before the next gets its turn.
		wake_index = sbq_index_inc(wake_index);
		if (waitqueue_active(&ws->wait)) {
			__wake_up(&ws->wait, TASK_NORMAL, nr, nullptr);
			break;
		}
	}
	if (wake_index != atomic_read(&sbq->wake_index))
		atomic_set(&sbq->wake_index, wake_index);
}

void sbitmap_update_cpu_hint(struct sbitmap *sb, unsigned int cpu, unsigned int tag)
{
	if (likely(!sb->round_robin && tag < sb->depth))
		WRITE_ONCE(*per_cpu_ptr(sb->alloc_hint, cpu), tag);
}

void emit_byte(struct seq_file *m, unsigned int offset, u8 byte)
{
	if ((offset & 0xf) == 0) {
		if (offset != 0)
			seq_putc(m, '\n');
		seq_printf(m, "%08x:", offset);
	}
	if ((offset & 0x1) == 0)
		seq_putc(m, ' ');
	seq_printf(m, "%02x", byte);
}

} // namespace

extern "C" {

int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint)
{
	if (shift < 0)
		shift = (int)sbitmap_calculate_shift(depth);
	if (shift > 6)
		return -EINVAL;

	unsigned int bits_per_word = 1U << shift;
	sb->shift = (unsigned int)shift;
	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(sb->depth, bits_per_word);
	sb->round_robin = round_robin;

	if (depth == 0) {
		// No hints either: a later get warns instead of following a
		// stale pointer, and sbitmap_free has nothing to free.
		sb->map = nullptr;
		sb->alloc_hint = nullptr;
		return 0;
	}

	if (alloc_hint) {
		if (init_alloc_hint(sb, flags))
			return -ENOMEM;
	} else {
		sb->alloc_hint = nullptr;
	}

	sb->map = (struct sbitmap_word *)kvmalloc_node(sb->map_nr * sizeof(*sb->map), flags | __GFP_ZERO, node);
	if (!sb->map) {
		free_percpu(sb->alloc_hint);
		sb->alloc_hint = nullptr;
		return -ENOMEM;
	}
	for (unsigned int i = 0; i < sb->map_nr; i++)
		raw_spin_lock_init(&sb->map[i].swap_lock);
	return 0;
}

void sbitmap_free(struct sbitmap *sb)
{
	free_percpu(sb->alloc_hint);
	kvfree(sb->map);
	sb->alloc_hint = nullptr;
	sb->map = nullptr;
}

void sbitmap_resize(struct sbitmap *sb, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sb->shift;

	for (unsigned int i = 0; i < sb->map_nr; i++)
		sbitmap_deferred_clear(&sb->map[i], 0, 0, false);
	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(sb->depth, bits_per_word);
}

int sbitmap_get(struct sbitmap *sb)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;

	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	int nr = __sbitmap_get(sb, hint);

	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;

	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	int nr = __sbitmap_get_shallow(sb, hint, shallow_depth);

	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

bool sbitmap_any_bit_set(const struct sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		if (sb->map[i].word & ~sb->map[i].cleared)
			return true;
	}
	return false;
}

unsigned int sbitmap_weight(const struct sbitmap *sb)
{
	return __sbitmap_weight(sb, true) - sbitmap_cleared(sb);
}

void sbitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	seq_printf(m, "depth=%u\n", sb->depth);
	seq_printf(m, "busy=%u\n", sbitmap_weight(sb));
	seq_printf(m, "cleared=%u\n", sbitmap_cleared(sb));
	seq_printf(m, "bits_per_word=%u\n", 1U << sb->shift);
	seq_printf(m, "map_nr=%u\n", sb->map_nr);
}

void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	u8 byte = 0;
	unsigned int byte_bits = 0, offset = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long word = READ_ONCE(sb->map[i].word);
		unsigned long cleared = READ_ONCE(sb->map[i].cleared);
		unsigned int word_bits = __map_depth(sb, (int)i);

		word &= ~cleared;
		while (word_bits > 0) {
			unsigned int bits = min(8 - byte_bits, word_bits);

			byte |= (u8)((word & (BIT(bits) - 1)) << byte_bits);
			byte_bits += bits;
			if (byte_bits == 8) {
				emit_byte(m, offset, byte);
				byte = 0;
				byte_bits = 0;
				offset++;
			}
			word >>= bits;
			word_bits -= bits;
		}
	}
	if (byte_bits) {
		emit_byte(m, offset, byte);
		offset++;
	}
	if (offset)
		seq_putc(m, '\n');
}

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin,
			    gfp_t flags, int node)
{
	int ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node, round_robin, true);

	if (ret)
		return ret;

	sbq->min_shallow_depth = UINT_MAX;
	sbq->wake_batch = sbq_calc_wake_batch(sbq, depth);
	atomic_set(&sbq->wake_index, 0);
	atomic_set(&sbq->ws_active, 0);
	atomic_set(&sbq->completion_cnt, 0);
	atomic_set(&sbq->wakeup_cnt, 0);

	sbq->ws = (struct sbq_wait_state *)__kmalloc_node(SBQ_WAIT_QUEUES * sizeof(*sbq->ws), flags | __GFP_ZERO,
							  node);
	if (!sbq->ws) {
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++)
		init_waitqueue_head(&sbq->ws[i].wait);
	return 0;
}

void sbitmap_queue_recalculate_wake_batch(struct sbitmap_queue *sbq, unsigned int users)
{
	// No sharer is one sharer.
	users = max(users, 1U);
	unsigned int depth = (sbq->sb.depth + users - 1) / users;

	WRITE_ONCE(sbq->wake_batch, clamp(depth / SBQ_WAIT_QUEUES, 1U, (unsigned int)SBQ_WAKE_BATCH));
}

void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth)
{
	sbitmap_queue_update_wake_batch(sbq, depth);
	sbitmap_resize(&sbq->sb, depth);
}

int __sbitmap_queue_get(struct sbitmap_queue *sbq)
{
	return sbitmap_get(&sbq->sb);
}

unsigned long __sbitmap_queue_get_batch(struct sbitmap_queue *sbq, int nr_tags, unsigned int *offset)
{
	struct sbitmap *sb = &sbq->sb;

	if (unlikely(sb->round_robin) || nr_tags <= 0)
		return 0;

	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	unsigned int index = SB_NR_TO_INDEX(sb, hint);

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		struct sbitmap_word *map = &sb->map[index];
		unsigned int map_depth = __map_depth(sb, (int)index);

		sbitmap_deferred_clear(map, 0, 0, false);
		unsigned long val = READ_ONCE(map->word);
		unsigned long nr = find_first_zero_bit(&val, map_depth);
		if (nr < map_depth && nr + (unsigned int)nr_tags <= map_depth) {
			unsigned long get_mask = nr_tags >= BITS_PER_LONG ? ~0UL : ((1UL << nr_tags) - 1) << nr;

			while (!__atomic_compare_exchange_n(&map->word, &val, get_mask | val, false, __ATOMIC_SEQ_CST,
							    __ATOMIC_SEQ_CST))
				;
			// The bits that were clear before are ours.
			get_mask = (get_mask & ~val) >> nr;
			if (get_mask) {
				*offset = (unsigned int)nr + (index << sb->shift);
				update_alloc_hint_after_get(sb, depth, hint, (int)(*offset + nr_tags - 1));
				return get_mask;
			}
		}
		if (++index >= sb->map_nr)
			index = 0;
	}
	return 0;
}

int sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth)
{
	WARN_ON_ONCE(shallow_depth < sbq->min_shallow_depth);
	return sbitmap_get_shallow(&sbq->sb, shallow_depth);
}

void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth)
{
	sbq->min_shallow_depth = min_shallow_depth;
	sbitmap_queue_update_wake_batch(sbq, sbq->sb.depth);
}

// Exactly one of the freers that complete a batch wins the exchange of
// wakeup_cnt and wakes the batch.
void sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr)
{
	unsigned int wake_batch = READ_ONCE(sbq->wake_batch);

	if (!atomic_read(&sbq->ws_active))
		return;

	atomic_add(nr, &sbq->completion_cnt);
	int wakeups = atomic_read(&sbq->wakeup_cnt);
	do {
		if ((unsigned int)(atomic_read(&sbq->completion_cnt) - wakeups) < wake_batch)
			return;
	} while (!atomic_try_cmpxchg(&sbq->wakeup_cnt, &wakeups, wakeups + (int)wake_batch));

	__sbitmap_queue_wake_up(sbq, (int)wake_batch);
}

void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	struct sbitmap *sb = &sbq->sb;

	// The caller's accesses to the tagged object complete before the bit
	// can be handed out again, and the bit is free before the check for
	// waiters (a waiter sets its task state, a full barrier, before
	// testing for a free bit).
	smp_mb__before_atomic();
	set_bit(SB_NR_TO_BIT(sb, nr), &sb->map[SB_NR_TO_INDEX(sb, nr)].cleared);
	smp_mb__after_atomic();
	sbitmap_queue_wake_up(sbq, 1);
	sbitmap_update_cpu_hint(sb, cpu, nr);
}

void sbitmap_queue_clear_batch(struct sbitmap_queue *sbq, int offset, int *tags, int nr_tags)
{
	struct sbitmap *sb = &sbq->sb;
	unsigned long *addr = nullptr;
	unsigned long mask = 0;

	if (nr_tags <= 0)
		return;

	smp_mb__before_atomic();
	for (int i = 0; i < nr_tags; i++) {
		const int tag = tags[i] - offset;
		// A batch skips the deferred mask: straight back into word.
		unsigned long *this_addr = &sb->map[SB_NR_TO_INDEX(sb, (unsigned int)tag)].word;

		if (!addr) {
			addr = this_addr;
		} else if (addr != this_addr) {
			__atomic_fetch_and(addr, ~mask, __ATOMIC_SEQ_CST);
			mask = 0;
			addr = this_addr;
		}
		mask |= 1UL << SB_NR_TO_BIT(sb, (unsigned int)tag);
	}
	if (mask)
		__atomic_fetch_and(addr, ~mask, __ATOMIC_SEQ_CST);
	smp_mb__after_atomic();

	sbitmap_queue_wake_up(sbq, nr_tags);
	sbitmap_update_cpu_hint(sb, raw_smp_processor_id(), (unsigned int)(tags[nr_tags - 1] - offset));
}

void sbitmap_queue_wake_all(struct sbitmap_queue *sbq)
{
	// Pairs with the waiters' task-state barrier: they either see the
	// freed bits or are on a queue by now.
	smp_mb();
	int wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		wake_index = sbq_index_inc(wake_index);
	}
}

void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m)
{
	bool first = true;
	unsigned int i;

	sbitmap_show(&sbq->sb, m);

	seq_puts(m, "alloc_hint={");
	for_each_possible_cpu(i) {
		if (!first)
			seq_puts(m, ", ");
		first = false;
		seq_printf(m, "%u", *per_cpu_ptr(sbq->sb.alloc_hint, i));
	}
	seq_puts(m, "}\n");

	seq_printf(m, "wake_batch=%u\n", sbq->wake_batch);
	seq_printf(m, "wake_index=%d\n", atomic_read(&sbq->wake_index));
	seq_printf(m, "ws_active=%d\n", atomic_read(&sbq->ws_active));

	seq_puts(m, "ws={\n");
	for (i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[i];
		seq_printf(m, "\t{.wait=%s},\n", waitqueue_active(&ws->wait) ? "active" : "inactive");
	}
	seq_puts(m, "}\n");

	seq_printf(m, "round_robin=%d\n", sbq->sb.round_robin);
	seq_printf(m, "min_shallow_depth=%u\n", sbq->min_shallow_depth);
}

void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state)
{
	if (!sbq_wait->sbq) {
		atomic_inc(&sbq->ws_active);
		sbq_wait->sbq = sbq;
	}
	prepare_to_wait_exclusive(&ws->wait, &sbq_wait->wait, state);
}

void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	finish_wait(&ws->wait, &sbq_wait->wait);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	if (!sbq_wait->sbq) {
		sbq_wait->sbq = sbq;
		atomic_inc(&sbq->ws_active);
		add_wait_queue(&ws->wait, &sbq_wait->wait);
	}
}

void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait)
{
	list_del_init(&sbq_wait->wait.entry);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq_wait->sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

} // extern "C"
