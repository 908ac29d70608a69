// epoll(7): control operations, the flag bits above the poll events, and
// the event record, which is packed on this machine so that 64-bit and
// 32-bit callers share one 12-byte layout.
#pragma once

#include <uapi/orvek/poll.h>

// epoll_create1 accepts only close-on-exec (the O_CLOEXEC value).
#define EP_CLOEXEC 0x80000

#define EP_CTL_ADD 1
#define EP_CTL_DEL 2
#define EP_CTL_MOD 3

// Only one of several instances waiting on one queue is woken.
#define EP_EXCLUSIVE (1U << 28)
// A wake lock is held while the item is ready (needs CAP_BLOCK_SUSPEND).
#define EP_WAKE_UP (1U << 29)
// Disabled after one delivered event until modified.
#define EP_ONE_SHOT (1U << 30)
// Each readiness is reported once.
#define EP_EDGE_TRIGGERED (1U << 31)

struct epoll_event {
	unsigned int events;
	unsigned long long data;
} __attribute__((packed));

static_assert(sizeof(struct epoll_event) == 12, "epoll_event");
static_assert(__builtin_offsetof(struct epoll_event, events) == 0, "epoll_event.events");
static_assert(__builtin_offsetof(struct epoll_event, data) == 4, "epoll_event.data");
