// The kernel's random-number generator: cryptographically strong bytes
// and integers for any context, and the entropy inputs that feed it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct notifier_block;

__BEGIN_DECLS
void random_init_early(const char *command_line);
void random_init(void);
int random_prepare_cpu(unsigned int cpu);
int random_online_cpu(unsigned int cpu);

// Never sleeps; any context. Before seeding the output is as good as the
// entropy gathered so far.
void get_random_bytes(void *buf, size_t len);
u8 get_random_u8(void);
u16 get_random_u16(void);
u32 get_random_u32(void);
u64 get_random_u64(void);
// Uniform in [0, ceil); ceil 0 gives a full 32-bit value.
u32 __get_random_u32_below(u32 ceil);
bool rng_is_initialized(void);
// Sleeps until seeded: 0, or -ERESTARTSYS on a signal.
int wait_for_random_bytes(void);

void add_device_randomness(const void *buf, size_t len);
void add_interrupt_randomness(int irq);
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy);
void add_bootloader_randomness(const void *buf, size_t len);
void add_vmfork_randomness(const void *unique_vm_id, size_t len);
int register_random_vmfork_notifier(struct notifier_block *nb);
int unregister_random_vmfork_notifier(struct notifier_block *nb);
__END_DECLS

static inline unsigned long get_random_long(void)
{
	return (unsigned long)get_random_u64();
}

static inline u32 get_random_u32_below(u32 ceil)
{
	return __get_random_u32_below(ceil);
}
