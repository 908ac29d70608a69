#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void random_init_early(const char *command_line);
void random_init(void);
void get_random_bytes(void *buf, size_t len);
void add_device_randomness(const void *buf, size_t len);
void add_bootloader_randomness(const void *buf, size_t len);
__END_DECLS
