#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
void native_tss_update_io_bitmap(void);
__END_DECLS
