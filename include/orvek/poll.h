// Poll tables: how a file's poll operation registers the caller on the
// wait queues it would be woken from.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct file;
struct wait_queue_head;
struct poll_table_struct;

// Events of poll(2).
#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLRDNORM 0x0040
#define POLLWRNORM 0x0100

// What a file that cannot block reports: readable and writable.
#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

__BEGIN_DECLS
// Registers the caller of poll on wait_address (nothing without a table).
void poll_wait(struct file *filp, struct wait_queue_head *wait_address, struct poll_table_struct *p);
__END_DECLS
