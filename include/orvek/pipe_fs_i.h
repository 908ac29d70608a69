// Pipes and FIFOs: a ring of page-sized buffers shared by a read end and
// a write end. Every operation on a pipe's buffers runs under the pipe's
// mutex; head and tail additionally change only under rd_wait.lock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/mm_types.h>
#include <orvek/mutex.h>
#include <orvek/types.h>
#include <orvek/wait.h>

struct pipe_inode_info;
struct pipe_buffer;
struct file;
struct inode;
struct user_struct;
struct watch_queue;

#define PIPE_DEF_BUFFERS 16
#define PIPE_BUF 4096

// pipe_buffer flags
#define PIPE_BUF_FLAG_LRU 0x01
#define PIPE_BUF_FLAG_GIFT 0x04
#define PIPE_BUF_FLAG_PACKET 0x08
#define PIPE_BUF_FLAG_CAN_MERGE 0x10
#define PIPE_BUF_FLAG_WHOLE 0x20
#define PIPE_BUF_FLAG_LOSS 0x40

struct pipe_buf_operations {
	// Makes sure the data is valid before it is read; may be null.
	int (*confirm)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	// Drops the buffer's reference on its page.
	void (*release)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	// Takes the page for the caller (locked); may be null.
	bool (*try_steal)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	// An extra page reference for a copy of the buffer.
	bool (*get)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
};

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const struct pipe_buf_operations *ops;	// null: a released slot
	unsigned int flags;
	unsigned long private_; // "private" is a C++ keyword
};

// head and tail run freely (unsigned wrap-around); the slot of pipe index
// n is bufs[n & (ring_size - 1)]; the data lie in [tail, head).
struct pipe_inode_info {
	struct mutex mutex;
	wait_queue_head_t rd_wait, wr_wait;	// rd_wait.lock also guards head and tail updates
	unsigned int head;
	unsigned int tail;
	unsigned int max_usage; // slots usable for data
	unsigned int ring_size; // a power of two
	bool note_loss;
	unsigned int nr_accounted;	// slots charged to user
	unsigned int readers;
	unsigned int writers;
	unsigned int files;		// open files of the pipe; inode->i_lock
	unsigned int r_counter;
	unsigned int w_counter;
	bool poll_usage;
	struct page *tmp_page;
	struct fasync_struct *fasync_readers;
	struct fasync_struct *fasync_writers;
	struct pipe_buffer *bufs;
	struct user_struct *user;
	struct watch_queue *watch_queue;
};

__BEGIN_DECLS
// An anonymous page owned by the pipe, and a page shared by reference
// (page cache, spliced pages).
extern const struct pipe_buf_operations default_pipe_buf_ops;
extern const struct pipe_buf_operations nosteal_pipe_buf_ops;
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;
extern const struct file_operations pipefifo_fops;
extern unsigned int pipe_max_size;
extern unsigned long pipe_user_pages_hard;
extern unsigned long pipe_user_pages_soft;

bool generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
bool generic_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf);

struct pipe_inode_info *alloc_pipe_info(void);
void free_pipe_info(struct pipe_inode_info *pipe);
struct pipe_inode_info *get_pipe_info(struct file *file, bool for_splice);
int create_pipe_files(struct file **res, int flags);
int do_pipe_flags(int *fd, int flags);
void pipe_lock(struct pipe_inode_info *pipe);
void pipe_unlock(struct pipe_inode_info *pipe);
void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2);
void pipe_wait_readable(struct pipe_inode_info *pipe);
void pipe_wait_writable(struct pipe_inode_info *pipe);
long pipe_fcntl(struct file *file, unsigned int cmd, unsigned int arg);
unsigned int round_pipe_size(unsigned long size);
unsigned long account_pipe_buffers(struct user_struct *user, unsigned long old, unsigned long nw);
bool too_many_pipe_buffers_soft(unsigned long user_bufs);
bool too_many_pipe_buffers_hard(unsigned long user_bufs);
bool pipe_is_unprivileged_user(void);
int pipe_resize_ring(struct pipe_inode_info *pipe, unsigned int nr_slots);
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

static inline bool pipe_has_watch_queue(const struct pipe_inode_info *pipe)
{
	return pipe->watch_queue != nullptr;
}

// The operations are cleared before release runs, so a released buffer is
// never released twice.
static inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;

	buf->ops = nullptr;
	ops->release(pipe, buf);
}

static inline int pipe_buf_confirm(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	if (!buf->ops->confirm)
		return 0;
	return buf->ops->confirm(pipe, buf);
}
