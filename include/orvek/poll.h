// Poll tables: how a file's poll operation registers the caller on the
// wait queues it would be woken from.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct file;
struct wait_queue_head;
struct poll_table_struct;

// Event bits of poll and epoll.
#define EPOLLIN 0x00000001U
#define EPOLLPRI 0x00000002U
#define EPOLLOUT 0x00000004U
#define EPOLLERR 0x00000008U
#define EPOLLHUP 0x00000010U
#define EPOLLRDNORM 0x00000040U
#define EPOLLWRNORM 0x00000100U

// What a file that cannot block reports: readable and writable.
#define DEFAULT_POLLMASK (EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM)

__BEGIN_DECLS
// Registers the caller of poll on wait_address (nothing without a table).
void poll_wait(struct file *filp, struct wait_queue_head *wait_address, struct poll_table_struct *p);
__END_DECLS
