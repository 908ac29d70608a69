// The kernel's cryptographic random-number generator.
//
// Entropy from everywhere is hashed into one BLAKE2s input pool. The pool
// is never read out directly: it only re-keys `base_crng`, from which each
// CPU derives its own ChaCha20 key. Every request first overwrites the key
// it is produced from (fast key erasure), so a later compromise of the
// state reveals nothing already handed out. Entropy is counted only until
// the generator is fully seeded; afterwards the base key is re-derived
// from the pool on a time schedule.
//
// Locking: `base_crng.lock` and `input_pool.lock` are taken with
// interrupts disabled, base before pool, and the pool lock is never held
// while taking the base lock. The per-CPU generator and batches are
// guarded by disabling local interrupts; the fast pool is touched only by
// its own CPU with interrupts off.
#define pr_fmt(fmt) "random: " fmt

#include <arch/archrandom.h>
#include <arch/irq.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/tsc.h>
#include <crypto/blake2s.h>
#include <crypto/chacha.h>
#include <crypto/utils.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpuhotplug.h>
#include <orvek/fs.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/jump_label.h>
#include <orvek/mm.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/kthread.h>
#include <orvek/notifier.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/random.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/timekeeping.h>
#include <orvek/timer.h>
#include <orvek/uio.h>
#include <orvek/utsname.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

#include "random_internal.h"

enum {
	POOL_BITS = BLAKE2S_HASH_SIZE * 8,
	POOL_READY_BITS = POOL_BITS,
	POOL_EARLY_BITS = POOL_READY_BITS / 2,
};

enum : u32 {
	CRNG_EMPTY = 0,
	CRNG_EARLY = 1,
	CRNG_READY = 2,
};

// Written only under base_crng.lock; read locklessly.
static u32 crng_init = CRNG_EMPTY;
static DEFINE_STATIC_KEY_FALSE(crng_is_ready);
#define crng_ready() (static_branch_likely(&crng_is_ready) || READ_ONCE(crng_init) >= CRNG_READY)

DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);
struct fasync_struct *fasync;
static BLOCKING_NOTIFIER_HEAD(vmfork_chain);

static bool trust_cpu = true;
static bool trust_bootloader = false;

static struct {
	struct blake2s_state hash;
	spinlock_t lock;
	u32 init_bits; // compare-and-swap only
} input_pool = {
	.hash = {
		.h = { 0x6A09E667UL ^ 0x01010000UL ^ BLAKE2S_HASH_SIZE, 0xBB67AE85UL, 0x3C6EF372UL, 0xA54FF53AUL,
		       0x510E527FUL, 0x9B05688CUL, 0x1F83D9ABUL, 0x5BE0CD19UL },
		.t = {},
		.f = {},
		.buf = {},
		.buflen = 0,
		.outlen = BLAKE2S_HASH_SIZE,
	},
	.lock = __SPIN_LOCK_UNLOCKED(input_pool.lock),
	.init_bits = 0,
};

static struct {
	u8 key[CHACHA_KEY_SIZE]; // base_crng.lock
	unsigned long birth;	  // base_crng.lock; read locklessly
	unsigned long generation; // base_crng.lock; read locklessly; never ULONG_MAX
	spinlock_t lock;
} base_crng = {
	.key = {},
	.birth = 0,
	.generation = 0,
	.lock = __SPIN_LOCK_UNLOCKED(base_crng.lock),
};

struct crng {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long generation; // ULONG_MAX: derive afresh from the base key
};

static DEFINE_PER_CPU(struct crng, crngs) = {
	.key = {},
	.generation = ULONG_MAX,
};

static void _credit_init_bits(size_t bits);
static void extract_entropy(void *buf, size_t len);

// Mixing never credits entropy.
static void _mix_pool_bytes(const void *buf, size_t len)
{
	blake2s_update(&input_pool.hash, (const u8 *)buf, len);
}

static void mix_pool_bytes(const void *buf, size_t len)
{
	unsigned long flags;

	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

static void crng_set_ready(struct work_struct *work)
{
	(void)work;
	static_branch_enable(&crng_is_ready);
}
static DECLARE_WORK(set_ready, crng_set_ready);

static void crng_reseed(void)
{
	unsigned long flags;
	unsigned long next_gen;
	u8 key[CHACHA_KEY_SIZE];

	extract_entropy(key, sizeof(key));

	spin_lock_irqsave(&base_crng.lock, flags);
	memcpy(base_crng.key, key, sizeof(base_crng.key));
	next_gen = base_crng.generation + 1;
	if (next_gen == ULONG_MAX)
		++next_gen;
	WRITE_ONCE(base_crng.generation, next_gen);
	WRITE_ONCE(base_crng.birth, jiffies);
	if (!static_branch_likely(&crng_is_ready))
		WRITE_ONCE(crng_init, CRNG_READY);
	spin_unlock_irqrestore(&base_crng.lock, flags);
	memzero_explicit(key, sizeof(key));
}

static bool early_boot = true;

// Uptime from jiffies rather than the clock: requests arrive (the slab
// caches' random seeds) before timekeeping has a clock source to read.
static unsigned long uptime_seconds(void)
{
	return (jiffies - INITIAL_JIFFIES) / HZ;
}

static unsigned int crng_reseed_interval(void)
{
	if (READ_ONCE(early_boot))
		return crng_reseed_interval_at(&early_boot, uptime_seconds());
	return CRNG_RESEED_INTERVAL;
}

// Makes one ChaCha20 block from `key`, replaces `key` with its first 32
// bytes and hands out up to 32 more. `chacha_state` keeps the old key and
// continues from block 1 for callers that want more output.
static void crng_fast_key_erasure(u8 key[CHACHA_KEY_SIZE], u32 chacha_state[CHACHA_STATE_WORDS],
				  u8 *random_data, size_t random_data_len)
{
	u8 first_block[CHACHA_BLOCK_SIZE];

	BUG_ON(random_data_len > 32);

	chacha_init_consts(chacha_state);
	memcpy(&chacha_state[4], key, CHACHA_KEY_SIZE);
	memset(&chacha_state[12], 0, sizeof(u32) * 4);
	chacha_block_generic(chacha_state, first_block, 20);

	memcpy(key, first_block, CHACHA_KEY_SIZE);
	memcpy(random_data, first_block + CHACHA_KEY_SIZE, random_data_len);
	memzero_explicit(first_block, sizeof(first_block));
}

static void crng_make_state(u32 chacha_state[CHACHA_STATE_WORDS], u8 *random_data, size_t random_data_len)
{
	unsigned long flags;
	struct crng *crng;

	BUG_ON(random_data_len > 32);

	// Until fully seeded every request is served from the base key, and
	// before the early threshold each one re-extracts from the pool, so
	// that entropy arriving early reaches the output at once.
	if (!crng_ready()) {
		bool ready;

		spin_lock_irqsave(&base_crng.lock, flags);
		ready = crng_ready();
		if (!ready) {
			if (crng_init == CRNG_EMPTY)
				extract_entropy(base_crng.key, sizeof(base_crng.key));
			crng_fast_key_erasure(base_crng.key, chacha_state, random_data, random_data_len);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
		if (!ready)
			return;
	}

	if (unlikely(time_after(jiffies, READ_ONCE(base_crng.birth) + crng_reseed_interval())))
		crng_reseed();

	local_irq_save(flags);
	crng = raw_cpu_ptr(&crngs);
	if (unlikely(crng->generation != READ_ONCE(base_crng.generation))) {
		spin_lock(&base_crng.lock);
		crng_fast_key_erasure(base_crng.key, chacha_state, crng->key, sizeof(crng->key));
		crng->generation = base_crng.generation;
		spin_unlock(&base_crng.lock);
	}
	crng_fast_key_erasure(crng->key, chacha_state, random_data, random_data_len);
	local_irq_restore(flags);
}

static void chacha_next_block(u32 *chacha_state, u8 *out)
{
	chacha_block_generic(chacha_state, out, 20);
	if (unlikely(chacha_state[12] == 0))
		++chacha_state[13];
}

static void _get_random_bytes(void *buf, size_t len)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 tmp[CHACHA_BLOCK_SIZE];
	size_t first_block_len;
	u8 *out = (u8 *)buf;

	if (!len)
		return;

	first_block_len = min_t(size_t, 32, len);
	crng_make_state(chacha_state, out, first_block_len);
	len -= first_block_len;
	out += first_block_len;

	while (len) {
		if (len < CHACHA_BLOCK_SIZE) {
			chacha_next_block(chacha_state, tmp);
			memcpy(out, tmp, len);
			memzero_explicit(tmp, sizeof(tmp));
			break;
		}
		chacha_next_block(chacha_state, out);
		len -= CHACHA_BLOCK_SIZE;
		out += CHACHA_BLOCK_SIZE;
	}
	memzero_explicit(chacha_state, sizeof(chacha_state));
}

extern "C" void get_random_bytes(void *buf, size_t len)
{
	_get_random_bytes(buf, len);
}

// The 96-byte per-CPU batches behind the typed getters. A value handed out
// is zeroed in the batch, so it is never handed out twice, and a base
// re-key (generation change) discards what is left.
#define DEFINE_BATCHED_ENTROPY(type)                                                         \
	struct batch_##type {                                                                \
		type entropy[CHACHA_BLOCK_SIZE * 3 / (2 * sizeof(type))];                    \
		unsigned long generation;                                                    \
		unsigned int position;                                                       \
	};                                                                                   \
	static DEFINE_PER_CPU(struct batch_##type, batched_entropy_##type) = {               \
		.entropy = {},                                                               \
		.generation = 0,                                                             \
		.position = UINT_MAX,                                                        \
	};                                                                                   \
	extern "C" type get_random_##type(void)                                              \
	{                                                                                    \
		type ret;                                                                    \
		unsigned long flags;                                                         \
		struct batch_##type *batch;                                                  \
		unsigned long next_gen;                                                      \
                                                                                             \
		if (!crng_ready()) {                                                         \
			_get_random_bytes(&ret, sizeof(ret));                                \
			return ret;                                                          \
		}                                                                            \
                                                                                             \
		local_irq_save(flags);                                                       \
		batch = raw_cpu_ptr(&batched_entropy_##type);                                \
		next_gen = READ_ONCE(base_crng.generation);                                  \
		if (batch->position >= ARRAY_SIZE(batch->entropy) ||                         \
		    next_gen != batch->generation) {                                         \
			_get_random_bytes(batch->entropy, sizeof(batch->entropy));           \
			batch->position = 0;                                                 \
			batch->generation = next_gen;                                        \
		}                                                                            \
		ret = batch->entropy[batch->position];                                       \
		batch->entropy[batch->position] = 0;                                         \
		++batch->position;                                                           \
		local_irq_restore(flags);                                                    \
		return ret;                                                                  \
	}

DEFINE_BATCHED_ENTROPY(u8)
DEFINE_BATCHED_ENTROPY(u16)
DEFINE_BATCHED_ENTROPY(u32)
DEFINE_BATCHED_ENTROPY(u64)

extern "C" u32 __get_random_u32_below(u32 ceil)
{
	return random_u32_below_from(ceil, get_random_u32);
}

extern "C" bool rng_is_initialized(void)
{
	return crng_ready();
}

extern "C" int random_prepare_cpu(unsigned int cpu)
{
	per_cpu_ptr(&crngs, cpu)->generation = ULONG_MAX;
	per_cpu_ptr(&batched_entropy_u8, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u16, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u32, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u64, cpu)->position = UINT_MAX;
	return 0;
}

// One word from the CPU's seed or random instruction, or the cycle counter
// when neither gives one.
static bool arch_get_random_seed_word(unsigned long *v)
{
	return rdseed_long(v) || rdrand_long(v);
}

static void extract_entropy(void *buf, size_t len)
{
	unsigned long flags;
	u8 seed[BLAKE2S_HASH_SIZE], next_key[BLAKE2S_HASH_SIZE];
	struct {
		unsigned long rdseed[32 / sizeof(long)];
		size_t counter;
	} block;
	u8 *out = (u8 *)buf;

	for (size_t i = 0; i < ARRAY_SIZE(block.rdseed); ++i) {
		if (!arch_get_random_seed_word(&block.rdseed[i]))
			block.rdseed[i] = (unsigned long)rdtsc();
	}

	spin_lock_irqsave(&input_pool.lock, flags);

	blake2s_final(&input_pool.hash, seed);

	block.counter = 0;
	blake2s(next_key, (u8 *)&block, seed, sizeof(next_key), sizeof(block), sizeof(seed));
	blake2s_init_key(&input_pool.hash, BLAKE2S_HASH_SIZE, next_key, sizeof(next_key));

	spin_unlock_irqrestore(&input_pool.lock, flags);
	memzero_explicit(next_key, sizeof(next_key));

	while (len) {
		size_t i = min_t(size_t, len, BLAKE2S_HASH_SIZE);

		++block.counter;
		blake2s(out, (u8 *)&block, seed, i, sizeof(block), sizeof(seed));
		len -= i;
		out += i;
	}

	memzero_explicit(seed, sizeof(seed));
	memzero_explicit(&block, sizeof(block));
}

static void _credit_init_bits(size_t bits)
{
	unsigned int add, orig, newv;
	unsigned long flags;

	if (!bits)
		return;

	add = (unsigned int)min_t(size_t, bits, POOL_BITS);

	orig = READ_ONCE(input_pool.init_bits);
	do {
		newv = min_t(unsigned int, POOL_BITS, orig + add);
	} while (!__atomic_compare_exchange_n(&input_pool.init_bits, &orig, newv, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));

	if (orig < POOL_READY_BITS && newv >= POOL_READY_BITS) {
		crng_reseed();
		if (static_key_initialized && system_unbound_wq)
			queue_work(system_unbound_wq, &set_ready);
		wake_up_interruptible(&crng_init_wait);
		kill_fasync(&fasync, SIGIO, POLL_IN);
		pr_notice("crng init done\n");
		urandom_report_missed();
	} else if (orig < POOL_EARLY_BITS && newv >= POOL_EARLY_BITS) {
		spin_lock_irqsave(&base_crng.lock, flags);
		if (crng_init == CRNG_EMPTY) {
			extract_entropy(base_crng.key, sizeof(base_crng.key));
			crng_init = CRNG_EARLY;
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
	}
}

void credit_init_bits(size_t bits)
{
	if (!crng_ready())
		_credit_init_bits(bits);
}

u32 random_pool_init_bits(void)
{
	return READ_ONCE(input_pool.init_bits);
}

void random_mix_pool_bytes(const void *buf, size_t len)
{
	mix_pool_bytes(buf, len);
}

void random_reseed_now(void)
{
	crng_reseed();
}

size_t get_random_bytes_user(struct iov_iter *iter)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 block[CHACHA_BLOCK_SIZE];
	size_t ret = 0, copied;

	if (unlikely(!iov_iter_count(iter)))
		return 0;

	// The 32 bytes land over the state's own key words, so the key that
	// produced them is gone even if the user copy below sleeps forever.
	crng_make_state(chacha_state, (u8 *)&chacha_state[4], CHACHA_KEY_SIZE);
	if (iov_iter_count(iter) <= CHACHA_KEY_SIZE) {
		ret = copy_to_iter(&chacha_state[4], CHACHA_KEY_SIZE, iter);
		goto out_zero_chacha;
	}

	for (;;) {
		chacha_next_block(chacha_state, block);
		copied = copy_to_iter(block, sizeof(block), iter);
		ret += copied;
		if (!iov_iter_count(iter) || copied != sizeof(block))
			break;
		if (ret % PAGE_SIZE == 0) {
			if (signal_pending(current))
				break;
			cond_resched();
		}
	}
	memzero_explicit(block, sizeof(block));
out_zero_chacha:
	memzero_explicit(chacha_state, sizeof(chacha_state));
	return ret;
}

size_t write_pool_user(struct iov_iter *iter)
{
	u8 block[BLAKE2S_BLOCK_SIZE];
	size_t ret = 0, copied;

	if (unlikely(!iov_iter_count(iter)))
		return 0;

	for (;;) {
		copied = copy_from_iter(block, sizeof(block), iter);
		ret += copied;
		mix_pool_bytes(block, copied);
		if (!iov_iter_count(iter) || copied != sizeof(block))
			break;
		if (ret % PAGE_SIZE == 0) {
			if (signal_pending(current))
				break;
			cond_resched();
		}
	}
	memzero_explicit(block, sizeof(block));
	return ret;
}

// ---- Entropy inputs ----

extern "C" void add_device_randomness(const void *buf, size_t len)
{
	unsigned long entropy = (unsigned long)rdtsc();
	unsigned long flags;

	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(&entropy, sizeof(entropy));
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

extern "C" void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy)
{
	mix_pool_bytes(buf, len);
	credit_init_bits(entropy);

	// A source that credits nothing, or any source once seeded, is held
	// back to the re-key schedule; before that a crediting source runs
	// free.
	if (!kthread_should_stop() && (crng_ready() || !entropy))
		schedule_timeout_interruptible(crng_reseed_interval());
}

extern "C" void add_bootloader_randomness(const void *buf, size_t len)
{
	mix_pool_bytes(buf, len);
	if (trust_bootloader)
		credit_init_bits(len * 8);
}

extern "C" void add_vmfork_randomness(const void *unique_vm_id, size_t len)
{
	add_device_randomness(unique_vm_id, len);
	if (crng_ready()) {
		crng_reseed();
		pr_notice("crng reseeded due to virtual machine fork\n");
	}
	blocking_notifier_call_chain(&vmfork_chain, 0, nullptr);
}

extern "C" int register_random_vmfork_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmfork_chain, nb);
}

extern "C" int unregister_random_vmfork_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmfork_chain, nb);
}

struct fast_pool {
	unsigned long pool[4];
	unsigned long last;
	unsigned int count;
	struct timer_list mix;
};

static void mix_interrupt_randomness(struct timer_list *work);

#define MIX_INFLIGHT (1U << 31)

static DEFINE_PER_CPU(struct fast_pool, irq_randomness) = {
	.pool = { 0x736f6d6570736575UL, 0x646f72616e646f6dUL, 0x6c7967656e657261UL, 0x7465646279746573UL },
	.last = 0,
	.count = 0,
	.mix = { .entry = {}, .expires = 0, .function = mix_interrupt_randomness, .flags = 0 },
};

extern "C" int random_online_cpu(unsigned int cpu)
{
	// A spill whose timer ran on another CPU while this one was away
	// leaves MIX_INFLIGHT set for good unless it is cleared here.
	per_cpu_ptr(&irq_randomness, cpu)->count = 0;
	return 0;
}

static void mix_interrupt_randomness(struct timer_list *work)
{
	struct fast_pool *fast_pool = container_of(work, struct fast_pool, mix);
	unsigned long pool[2];
	unsigned int count;

	local_irq_disable();
	if (fast_pool != raw_cpu_ptr(&irq_randomness)) {
		local_irq_enable();
		return;
	}

	// Only half of the fast pool is spilled: the rest keeps mixing, so
	// what was spilled cannot be recovered from later spills.
	memcpy(pool, fast_pool->pool, sizeof(pool));
	count = fast_pool->count;
	fast_pool->count = 0;
	fast_pool->last = jiffies;
	local_irq_enable();

	mix_pool_bytes(pool, sizeof(pool));
	credit_init_bits(clamp((count & 0xffffU) / 64, 1U, (unsigned int)sizeof(pool) * 8));

	memzero_explicit(pool, sizeof(pool));
}

extern "C" void add_interrupt_randomness(int irq)
{
	struct fast_pool *fast_pool = raw_cpu_ptr(&irq_randomness);
	struct pt_regs *regs = get_irq_regs();
	unsigned int new_count;
	unsigned long ip = regs ? regs->ip : (unsigned long)__builtin_return_address(0);

	fast_mix(fast_pool->pool, (unsigned long)rdtsc(), ip ^ __builtin_bswap64((u64)(long)irq));
	new_count = ++fast_pool->count;

	if (new_count & MIX_INFLIGHT)
		return;

	if (new_count < 1024 && !time_after(jiffies, fast_pool->last + HZ))
		return;

	fast_pool->count |= MIX_INFLIGHT;
	if (!timer_pending(&fast_pool->mix)) {
		fast_pool->mix.expires = jiffies;
		add_timer_on(&fast_pool->mix, (int)raw_smp_processor_id());
	}
}

struct timer_rand_state {
	unsigned long last_time;
	long last_delta, last_delta2;
};

static void add_timer_randomness(struct timer_rand_state *state, unsigned int num)
{
	unsigned long entropy = (unsigned long)rdtsc(), now = jiffies, flags;
	long delta, delta2, delta3;
	unsigned int bits;

	if (in_hardirq()) {
		fast_mix(raw_cpu_ptr(&irq_randomness)->pool, entropy, num);
	} else {
		spin_lock_irqsave(&input_pool.lock, flags);
		_mix_pool_bytes(&entropy, sizeof(entropy));
		_mix_pool_bytes(&num, sizeof(num));
		spin_unlock_irqrestore(&input_pool.lock, flags);
	}

	if (crng_ready())
		return;

	delta = (long)(now - READ_ONCE(state->last_time));
	WRITE_ONCE(state->last_time, now);

	delta2 = delta - READ_ONCE(state->last_delta);
	WRITE_ONCE(state->last_delta, delta);

	delta3 = delta2 - READ_ONCE(state->last_delta2);
	WRITE_ONCE(state->last_delta2, delta2);

	if (delta < 0)
		delta = -delta;
	if (delta2 < 0)
		delta2 = -delta2;
	if (delta3 < 0)
		delta3 = -delta3;
	delta = min_t(long, delta, min_t(long, delta2, delta3));

	bits = min_t(unsigned int, (unsigned int)fls((unsigned int)(delta >> 1)), 11);

	// In interrupt context the fast pool's count carries the credit into
	// the next spill; the interrupt that follows adds the last one.
	if (in_hardirq())
		raw_cpu_ptr(&irq_randomness)->count += max_t(unsigned int, 1, bits * 64) - 1;
	else
		_credit_init_bits(bits);
}

static struct timer_rand_state input_timer_state = {
	.last_time = INITIAL_JIFFIES,
	.last_delta = 0,
	.last_delta2 = 0,
};

extern "C" void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	static unsigned char last_value;

	if (value == last_value)
		return;
	last_value = (unsigned char)value;
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

// ---- Jitter fallback ----

struct entropy_timer_state {
	unsigned long entropy;
	struct timer_list timer;
	unsigned int samples, samples_per_bit;
};

enum { NUM_TRIAL_SAMPLES = 8192, MAX_SAMPLES_PER_BIT = HZ / 15 };

static void entropy_timer(struct timer_list *timer)
{
	struct entropy_timer_state *state = container_of(timer, struct entropy_timer_state, timer);

	if (++state->samples == state->samples_per_bit) {
		credit_init_bits(1);
		state->samples = 0;
	}
}

// Credits the jitter between the cycle counter and a timer that keeps
// re-arming while the CPU is scheduling; returns at once when the counter
// is too coarse for that to mean anything.
void try_to_generate_entropy(void)
{
	struct entropy_timer_state stack;
	unsigned int i, num_different = 0;
	unsigned long last = (unsigned long)rdtsc();

	for (i = 0; i < NUM_TRIAL_SAMPLES - 1; ++i) {
		stack.entropy = (unsigned long)rdtsc();
		if (stack.entropy != last)
			++num_different;
		last = stack.entropy;
	}
	stack.samples_per_bit = DIV_ROUND_UP(NUM_TRIAL_SAMPLES, num_different + 1);
	if (stack.samples_per_bit > MAX_SAMPLES_PER_BIT)
		return;

	stack.samples = 0;
	timer_setup(&stack.timer, entropy_timer, 0);
	while (!crng_ready() && !signal_pending(current)) {
		if (!timer_pending(&stack.timer))
			mod_timer(&stack.timer, jiffies);
		mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
		schedule();
		stack.entropy = (unsigned long)rdtsc();
	}
	timer_delete_sync(&stack.timer);
	mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
}

extern "C" int wait_for_random_bytes(void)
{
	while (!crng_ready()) {
		long ret;

		try_to_generate_entropy();
		ret = wait_event_interruptible_timeout(crng_init_wait, crng_ready(), HZ);
		if (ret)
			return ret > 0 ? 0 : (int)ret;
	}
	return 0;
}

// ---- Start-up ----

static int __init parse_trust_cpu(char *arg)
{
	return kstrtobool(arg, &trust_cpu);
}
static int __init parse_trust_bootloader(char *arg)
{
	return kstrtobool(arg, &trust_bootloader);
}
early_param("random.trust_cpu", parse_trust_cpu);
early_param("random.trust_bootloader", parse_trust_bootloader);

extern "C" void __init random_init_early(const char *command_line)
{
	unsigned long entropy[BLAKE2S_BLOCK_SIZE / sizeof(long)];
	size_t i, arch_bits = sizeof(entropy) * 8;

	x86_detect_random_insns();
	for (i = 0; i < ARRAY_SIZE(entropy); ++i) {
		if (!arch_get_random_seed_word(&entropy[i])) {
			arch_bits -= sizeof(entropy[0]) * 8;
			continue;
		}
		_mix_pool_bytes(&entropy[i], sizeof(entropy[i]));
	}
	_mix_pool_bytes(init_utsname(), sizeof(*(init_utsname())));
	_mix_pool_bytes(command_line, strlen(command_line));
	memzero_explicit(entropy, sizeof(entropy));

	if (crng_ready())
		crng_reseed();
	else if (trust_cpu)
		_credit_init_bits(arch_bits);
}

extern "C" void __init random_init(void)
{
	unsigned long entropy = (unsigned long)rdtsc();
	ktime_t now = ktime_get_real();

	_mix_pool_bytes(&now, sizeof(now));
	_mix_pool_bytes(&entropy, sizeof(entropy));
	add_device_randomness(nullptr, 0);

	if (crng_init >= CRNG_READY && !static_branch_likely(&crng_is_ready))
		static_branch_enable(&crng_is_ready);
	if (crng_ready())
		crng_reseed();

	// A CPU coming back derives a fresh key and drops its batches before
	// it serves anything, and clears a spill flag its timer left behind.
	cpuhp_setup_state_nocalls(CPUHP_RANDOM_PREPARE, "random:prepare", random_prepare_cpu, nullptr);
	cpuhp_setup_state_nocalls(CPUHP_AP_RANDOM_ONLINE, "random:online", random_online_cpu, nullptr);

	// Power management: suspend and resume notifications join here once
	// that service exists (random_pm_notification).

	WARN(!entropy, "Missing cycle counter and fallback timer; RNG entropy collection will consequently suffer.");
}
