#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void tboot_probe(void);
void tboot_shutdown(u32 shutdown_type);
__END_DECLS
