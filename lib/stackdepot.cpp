// The stack depot. Records are written completely before they are linked
// into their bucket with release ordering, and are never changed or freed,
// so look-ups take no lock. Inserts and slab changes hold depot_lock (a
// raw spinlock with interrupts off); the memory for a new slab is
// allocated before that lock is taken, and kept as a spare for later.
#include <arch/pgtable.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/stackdepot.h>
#include <orvek/stacktrace.h>
#include <orvek/string.h>


namespace {
constexpr unsigned int DEPOT_POOL_ORDER = 2;
constexpr size_t DEPOT_POOL_SIZE = 1UL << (PAGE_SHIFT + DEPOT_POOL_ORDER); // 16 KiB
constexpr unsigned int DEPOT_STACK_ALIGN = 4;                              // records on 16 bytes
constexpr unsigned int DEPOT_OFFSET_BITS = DEPOT_POOL_ORDER + PAGE_SHIFT - DEPOT_STACK_ALIGN;
constexpr unsigned int DEPOT_VALID_BITS = 1;
constexpr unsigned int DEPOT_POOL_INDEX_BITS =
	32 - DEPOT_OFFSET_BITS - DEPOT_VALID_BITS - STACK_DEPOT_EXTRA_BITS;
constexpr int DEPOT_MAX_POOLS = 8192; // the 16-bit index field would allow 65,536
constexpr unsigned int STACK_HASH_SCALE = 14;
constexpr unsigned int STACK_HASH_ORDER_MIN = 12;
constexpr unsigned int STACK_HASH_ORDER_MAX = 20;
constexpr u32 STACK_HASH_SEED = 0x9747b28c;

union handle_parts {
	depot_stack_handle_t handle;
	struct {
		u32 slabindex : DEPOT_POOL_INDEX_BITS;
		u32 offset : DEPOT_OFFSET_BITS;
		u32 valid : DEPOT_VALID_BITS;
		u32 extra : STACK_DEPOT_EXTRA_BITS;
	};
};
static_assert(sizeof(union handle_parts) == sizeof(depot_stack_handle_t));
static_assert(DEPOT_POOL_INDEX_BITS == 16);
constexpr u32 DEPOT_HANDLE_TRACE_MASK = (1U << (32 - STACK_DEPOT_EXTRA_BITS)) - 1;

struct stack_record {
	struct stack_record *next; // the next record of the same bucket
	u32 hash;
	u32 size; // number of entries
	union handle_parts handle;
	unsigned long entries[];
};
static_assert(offsetof(struct stack_record, entries) == 24);

bool stack_depot_disabled;
bool __stack_depot_want_early_init;
bool __stack_depot_early_init_passed;

struct stack_record **stack_table;
unsigned int stack_hash_mask;

// Guarded by depot_lock; read without it only where noted.
void *stack_slabs[DEPOT_MAX_POOLS];
int depot_index;
size_t depot_offset;
// 1 when the slab after the current one is ready, or when none may follow.
int next_slab_inited;
DEFINE_RAW_SPINLOCK(depot_lock);
DEFINE_MUTEX(stack_depot_init_mutex);

inline u32 rol32(u32 word, unsigned int shift)
{
	return (word << (shift & 31)) | (word >> ((-shift) & 31));
}

// Bob Jenkins' lookup3 hash of 32-bit words.
u32 jhash2_words(const unsigned long *entries, u32 nwords, u32 initval)
{
	const unsigned char *k = (const unsigned char *)entries;
	u32 a, b, c;

	auto word = [&](unsigned int i) {
		u32 w;
		__builtin_memcpy(&w, k + 4 * i, 4);
		return w;
	};

	a = b = c = 0xdeadbeef + (nwords << 2) + initval;
	while (nwords > 3) {
		a += word(0);
		b += word(1);
		c += word(2);
		a -= c; a ^= rol32(c, 4); c += b;
		b -= a; b ^= rol32(a, 6); a += c;
		c -= b; c ^= rol32(b, 8); b += a;
		a -= c; a ^= rol32(c, 16); c += b;
		b -= a; b ^= rol32(a, 19); a += c;
		c -= b; c ^= rol32(b, 4); b += a;
		nwords -= 3;
		k += 12;
	}
	switch (nwords) {
	case 3:
		c += word(2);
		[[fallthrough]];
	case 2:
		b += word(1);
		[[fallthrough]];
	case 1:
		a += word(0);
		c ^= b; c -= rol32(b, 14);
		a ^= c; a -= rol32(c, 11);
		b ^= a; b -= rol32(a, 25);
		c ^= b; c -= rol32(b, 16);
		a ^= c; a -= rol32(c, 4);
		b ^= a; b -= rol32(a, 14);
		c ^= b; c -= rol32(b, 24);
		break;
	case 0:
		break;
	}
	return c;
}

u32 hash_stack(const unsigned long *entries, unsigned int size)
{
	return jhash2_words(entries, size * (u32)(sizeof(*entries) / sizeof(u32)), STACK_HASH_SEED);
}

struct stack_record *find_stack(struct stack_record *bucket, const unsigned long *entries, unsigned int size,
				u32 hash)
{
	for (struct stack_record *found = bucket; found; found = found->next) {
		if (found->hash == hash && found->size == size &&
		    !__builtin_memcmp(entries, found->entries, size * sizeof(*entries)))
			return found;
	}
	return nullptr;
}

// Offers the spare slab. Called with depot_lock held; false when there is
// no spare. A spare that is not needed stays with the caller.
bool init_stack_slab(void **prealloc)
{
	if (!*prealloc)
		return false;
	if (smp_load_acquire(&next_slab_inited))
		return true;
	if (!stack_slabs[depot_index]) {
		WRITE_ONCE(stack_slabs[depot_index], *prealloc);
		*prealloc = nullptr;
	} else {
		if (depot_index + 1 < DEPOT_MAX_POOLS) {
			WRITE_ONCE(stack_slabs[depot_index + 1], *prealloc);
			*prealloc = nullptr;
		}
		smp_store_release(&next_slab_inited, 1);
	}
	return true;
}

// Places a new record. Called with depot_lock held.
struct stack_record *depot_alloc_stack(const unsigned long *entries, unsigned int size, u32 hash,
				       void **prealloc)
{
	size_t required_size = ALIGN(sizeof(struct stack_record) + size * sizeof(*entries),
				     1UL << DEPOT_STACK_ALIGN);

	// A trace larger than a slab would be written past its end.
	if (unlikely(required_size > DEPOT_POOL_SIZE))
		return nullptr;

	if (unlikely(depot_offset + required_size > DEPOT_POOL_SIZE)) {
		if (unlikely(depot_index + 1 >= DEPOT_MAX_POOLS)) {
			WARN_ONCE(1, "Stack depot reached limit capacity");
			return nullptr;
		}
		WRITE_ONCE(depot_index, depot_index + 1);
		depot_offset = 0;
		// The slab after this one is not allocated yet, unless this is
		// the last one (then the flag stays set: none may follow).
		if (depot_index + 1 < DEPOT_MAX_POOLS)
			smp_store_release(&next_slab_inited, 0);
	}
	init_stack_slab(prealloc);
	if (!stack_slabs[depot_index])
		return nullptr;

	struct stack_record *stack = (struct stack_record *)((char *)stack_slabs[depot_index] + depot_offset);
	stack->hash = hash;
	stack->size = size;
	stack->handle.handle = 0;
	stack->handle.slabindex = (u32)depot_index;
	stack->handle.offset = (u32)(depot_offset >> DEPOT_STACK_ALIGN);
	stack->handle.valid = 1;
	stack->handle.extra = 0;
	memcpy(stack->entries, entries, size * sizeof(*entries));
	depot_offset += required_size;
	return stack;
}

unsigned long roundup_pow_of_two_ul(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << fls_long(n - 1);
}
} // namespace

extern "C" depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries,
						   unsigned int extra_bits, gfp_t alloc_flags, bool can_alloc)
{
	struct stack_record *found = nullptr, **bucket;
	union handle_parts retval = {.handle = 0};
	void *prealloc = nullptr;
	unsigned long flags;
	u32 hash;

	nr_entries = filter_irq_stacks(entries, nr_entries);
	if (unlikely(nr_entries == 0) || stack_depot_disabled || !stack_table)
		goto fast_exit;

	hash = hash_stack(entries, nr_entries);
	bucket = &stack_table[hash & stack_hash_mask];

	// Lock-free look-up: a repeated trace costs no lock and no allocation.
	found = find_stack(smp_load_acquire(bucket), entries, nr_entries, hash);
	if (found)
		goto exit;

	// The slab after the current one is missing: allocate it now, before
	// the lock, with the caller's sleeping and atomic bits only.
	if (unlikely(can_alloc && !smp_load_acquire(&next_slab_inited))) {
		gfp_t gfp = (alloc_flags & (__GFP_HIGH | __GFP_RECLAIM | __GFP_IO | __GFP_FS)) | __GFP_NOWARN;
		prealloc = (void *)__get_free_pages(gfp, DEPOT_POOL_ORDER);
	}

	raw_spin_lock_irqsave(&depot_lock, flags);

	found = find_stack(*bucket, entries, nr_entries, hash);
	if (!found) {
		struct stack_record *new_ = depot_alloc_stack(entries, nr_entries, hash, &prealloc);
		if (new_) {
			new_->next = *bucket;
			// Lock-free readers see a complete record.
			smp_store_release(bucket, new_);
			found = new_;
		}
	} else if (prealloc) {
		// Somebody stored the trace meanwhile; keep the memory as the
		// next slab if one is still wanted.
		WARN_ON(!init_stack_slab(&prealloc));
	}

	raw_spin_unlock_irqrestore(&depot_lock, flags);
exit:
	if (prealloc)
		free_pages((unsigned long)prealloc, DEPOT_POOL_ORDER);
	if (found)
		retval.handle = found->handle.handle;
fast_exit:
	retval.extra = extra_bits;
	return retval.handle;
}

extern "C" depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries,
						 gfp_t alloc_flags)
{
	return __stack_depot_save(entries, nr_entries, 0, alloc_flags, true);
}

extern "C" unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries)
{
	union handle_parts parts = {.handle = handle};
	size_t offset = (size_t)parts.offset << DEPOT_STACK_ALIGN;

	*entries = nullptr;
	// Only extra bits: the save that made this handle stored no trace.
	if (!(handle & DEPOT_HANDLE_TRACE_MASK))
		return 0;

	int index = READ_ONCE(depot_index);
	if ((int)parts.slabindex > index) {
		WARN(1, "slab index %d out of bounds (%d) for stack id %08x\n", (int)parts.slabindex, index, handle);
		return 0;
	}
	void *slab = READ_ONCE(stack_slabs[parts.slabindex]);
	if (!slab)
		return 0;

	struct stack_record *stack = (struct stack_record *)((char *)slab + offset);
	*entries = stack->entries;
	return stack->size;
}

extern "C" void stack_depot_print(depot_stack_handle_t stack)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(stack, &entries);

	if (nr_entries > 0)
		stack_trace_print(entries, nr_entries, 0);
}

extern "C" int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(handle, &entries);

	return nr_entries ? stack_trace_snprint(buf, size, entries, nr_entries, spaces) : 0;
}

extern "C" unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle)
{
	union handle_parts parts = {.handle = handle};

	return parts.extra;
}

extern "C" int stack_depot_init(void)
{
	int ret = 0;

	mutex_lock(&stack_depot_init_mutex);
	if (!stack_depot_disabled && !stack_table) {
		// One bucket per 16 KiB of free buffer memory.
		unsigned long entries = roundup_pow_of_two_ul(nr_free_buffer_pages());
		entries >>= STACK_HASH_SCALE - PAGE_SHIFT;
		if (entries < 1UL << STACK_HASH_ORDER_MIN)
			entries = 1UL << STACK_HASH_ORDER_MIN;
		if (entries > 1UL << STACK_HASH_ORDER_MAX)
			entries = 1UL << STACK_HASH_ORDER_MAX;

		pr_info("Stack Depot allocating hash table of %lu entries with kvcalloc\n", entries);
		stack_table = (struct stack_record **)kvzalloc(entries * sizeof(struct stack_record *), GFP_KERNEL);
		if (!stack_table) {
			pr_err("Stack Depot hash table allocation failed, disabling\n");
			stack_depot_disabled = true;
			ret = -ENOMEM;
		}
		stack_hash_mask = (unsigned int)(entries - 1);
	}
	mutex_unlock(&stack_depot_init_mutex);
	return ret;
}

extern "C" void __init stack_depot_want_early_init(void)
{
	WARN_ON(__stack_depot_early_init_passed);
	__stack_depot_want_early_init = true;
}

extern "C" int __init stack_depot_early_init(void)
{
	if (WARN_ON(__stack_depot_early_init_passed))
		return 0;
	__stack_depot_early_init_passed = true;

	if (!__stack_depot_want_early_init || stack_depot_disabled)
		return 0;

	stack_table = (struct stack_record **)alloc_large_system_hash(
		"stackdepot", sizeof(struct stack_record *), 0, STACK_HASH_SCALE, HASH_BOOTMEM | HASH_ZEROED, nullptr,
		&stack_hash_mask, 1UL << STACK_HASH_ORDER_MIN, 1UL << STACK_HASH_ORDER_MAX);
	if (!stack_table) {
		pr_err("Stack Depot hash table allocation failed, disabling\n");
		stack_depot_disabled = true;
		return -ENOMEM;
	}
	return 0;
}

static int __init is_stack_depot_disabled(char *str)
{
	if (str && !kstrtobool(str, &stack_depot_disabled) && stack_depot_disabled) {
		pr_info("Stack Depot is disabled\n");
		stack_table = nullptr;
	}
	return 0;
}
early_param("stack_depot_disable", is_stack_depot_disabled);

// Test-only: a fresh, empty depot for each test.
#ifdef ORVEK_HOST_TEST
extern "C" void stack_depot_reset_for_test(void)
{
	for (void *&slab : stack_slabs) {
		if (slab)
			free_pages((unsigned long)slab, DEPOT_POOL_ORDER);
		slab = nullptr;
	}
	kvfree(stack_table);
	stack_table = nullptr;
	stack_hash_mask = 0;
	depot_index = 0;
	depot_offset = 0;
	next_slab_inited = 0;
	stack_depot_disabled = false;
	__stack_depot_want_early_init = false;
	__stack_depot_early_init_passed = false;
}

extern "C" int stack_depot_setup_param_for_test(char *str)
{
	return is_stack_depot_disabled(str);
}
#endif
