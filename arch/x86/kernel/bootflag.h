// The Simple Boot Flag's repair of a CMOS value, for tests.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// The CMOS index of the flag; -1 when the firmware names none.
extern int sbf_port;
__END_DECLS

u8 sbf_repair(u8 v);
