// Kernel-message dumpers: callbacks that receive the log when the system
// panics, oopses, restarts or powers off, with an iterator over the
// newest records.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>

// Lower numbers are more severe; a dumper gets every reason up to its
// maximum.
enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF,
	KMSG_DUMP_PANIC,
	KMSG_DUMP_OOPS,
	KMSG_DUMP_EMERG,
	KMSG_DUMP_SHUTDOWN,
	KMSG_DUMP_MAX
};

struct kmsg_dump_iter {
	u64 cur_seq;  // the oldest record still to dump
	u64 next_seq; // one past the newest record still to dump
};

struct kmsg_dumper {
	struct list_head list; // on dump_list, under dump_list_lock; read under RCU
	void (*dump)(struct kmsg_dumper *dumper, enum kmsg_dump_reason reason);
	enum kmsg_dump_reason max_reason; // KMSG_DUMP_UNDEF: up to oops
	bool registered;
};

__BEGIN_DECLS
void kmsg_dump(enum kmsg_dump_reason reason);
bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len);
bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size, size_t *len_out);
void kmsg_dump_rewind(struct kmsg_dump_iter *iter);
int kmsg_dump_register(struct kmsg_dumper *dumper);
int kmsg_dump_unregister(struct kmsg_dumper *dumper);
const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason);
__END_DECLS
