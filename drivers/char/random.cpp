// Entry points of the random-number generator service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/random.h>

// Empty until the random-number generator service is built.
extern "C" void random_init_early(const char *command_line)
{
}

// Empty until the random-number generator service is built.
extern "C" void random_init(void)
{
}

// Empty until the random-number generator service is built.
extern "C" void get_random_bytes(void *buf, size_t len)
{
}

// Empty until the random-number generator service is built.
extern "C" void add_device_randomness(const void *buf, size_t len)
{
}

// Empty until the random-number generator service is built.
extern "C" void add_bootloader_randomness(const void *buf, size_t len)
{
}
