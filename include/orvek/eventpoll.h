// epoll instances: interest sets kept in the kernel, with a ready list fed
// by wake-up callbacks on the watched files' queues. The VFS calls
// eventpoll_release_file (fs/internal.h) when a watched file goes away.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <uapi/orvek/eventpoll.h>

struct file;
struct timespec64;

__BEGIN_DECLS
int do_epoll_create(int flags);
// nonblock (the asynchronous ring interface) only tries every mutex and
// gives -EAGAIN on contention.
int do_epoll_ctl(int epfd, int op, int fd, struct epoll_event *epds, bool nonblock);
int do_epoll_wait(int epfd, struct epoll_event __user *events, int maxevents, struct timespec64 *to);
// The file of the toff-th item (tree order) watching descriptor tfd.
struct file *get_epoll_tfile_raw_ptr(struct file *file, int tfd, unsigned long toff);
__END_DECLS
