// The CMOS clock's memory: byte access under rtc_lock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Guards every index/data port sequence of the CMOS.
extern spinlock_t rtc_lock;
unsigned char CMOS_READ(unsigned char addr);
void CMOS_WRITE(unsigned char val, unsigned char addr);
__END_DECLS
