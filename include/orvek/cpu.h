#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void boot_cpu_init(void);
void boot_cpu_hotplug_init(void);
__END_DECLS
