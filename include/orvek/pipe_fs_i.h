// Pipe buffers as the I/O iterators fill them. The pipe itself belongs to
// the pipe subsystem: only the fields and operations the iterator's pipe
// kind uses are declared here. Every operation on a pipe's buffers runs
// under the pipe's mutex, held by the caller.
#pragma once

#include <orvek/compiler.h>
#include <orvek/mm_types.h>
#include <orvek/types.h>

struct pipe_inode_info;
struct pipe_buffer;

struct pipe_buf_operations {
	// Drops the buffer's reference on its page.
	void (*release)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
};

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const struct pipe_buf_operations *ops;
	unsigned int flags;
	unsigned long private_; // "private" is a C++ keyword
};

// head and tail run freely (unsigned wrap-around); the slot of pipe index
// n is bufs[n & (ring_size - 1)]; the data lie in [tail, head).
struct pipe_inode_info {
	unsigned int head;
	unsigned int tail;
	unsigned int max_usage; // slots usable for data
	unsigned int ring_size; // a power of two
	struct pipe_buffer *bufs;
};

__BEGIN_DECLS
// An anonymous page owned by the pipe, and a page shared by reference
// (page cache, spliced pages).
extern const struct pipe_buf_operations default_pipe_buf_ops;
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;
__END_DECLS

static inline bool pipe_full(unsigned int head, unsigned int tail, unsigned int limit)
{
	return head - tail >= limit;
}

static inline bool pipe_empty(unsigned int head, unsigned int tail)
{
	return head == tail;
}

static inline unsigned int pipe_occupancy(unsigned int head, unsigned int tail)
{
	return head - tail;
}

static inline struct pipe_buffer *pipe_buf(const struct pipe_inode_info *pipe, unsigned int slot)
{
	return &pipe->bufs[slot & (pipe->ring_size - 1)];
}

// The operations are cleared before release runs, so a released buffer is
// never released twice.
static inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;

	buf->ops = nullptr;
	ops->release(pipe, buf);
}
