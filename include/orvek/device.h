#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void driver_init(void);
void wait_for_device_probe(void);
int driver_probe_done(void);
__END_DECLS


__BEGIN_DECLS
int devtmpfs_mount(void);
__END_DECLS
