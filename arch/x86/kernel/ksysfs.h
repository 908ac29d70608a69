// What /sys/kernel/boot_params shows, as functions of the node number.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
ssize_t boot_params_version_show(char *buf);
ssize_t boot_params_data_read(char *buf, loff_t off, size_t count);
int setup_data_total_num(u64 pa_data, int *nr);
int setup_data_size(int nr, size_t *size);
ssize_t setup_data_type_show(int nr, char *buf);
ssize_t setup_data_data_read(int nr, char *buf, loff_t off, size_t count);
__END_DECLS
