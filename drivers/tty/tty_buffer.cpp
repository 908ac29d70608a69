// Flip buffers: the chain of received-character segments of a port, with
// one writer (the driver, often in its interrupt handler) and one reader
// (flush_to_ldisc on the unbound system workqueue).
//
// The writer owns tail and the used count of the tail; the reader owns
// head and the read count. They meet only at commit and next, which the
// writer publishes with release stores after the data and the reader
// loads with acquire, so insertion takes no lock. buf->lock serialises the
// reader against flushes and exclusive users; priority makes a running
// reader give up at its next step.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <orvek/workqueue.h>

// A segment of TTY_BUFFER_PAGE characters with flags and its header fits
// one page.
static_assert(sizeof(struct tty_buffer) + 2 * TTY_BUFFER_PAGE <= 4096);

static size_t round_up_256(size_t n)
{
	return (n + 0xff) & ~(size_t)0xff;
}

static void tty_buffer_reset(struct tty_buffer *p, size_t size)
{
	p->used = 0;
	p->size = (int)size;
	p->next = nullptr;
	p->commit = 0;
	p->lookahead = 0;
	p->read = 0;
	p->flags = 0;
}

extern "C" void tty_buffer_lock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	atomic_inc(&buf->priority);
	mutex_lock(&buf->lock);
}

extern "C" void tty_buffer_unlock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	bool restart = buf->head->commit != buf->head->read;

	atomic_dec(&buf->priority);
	mutex_unlock(&buf->lock);
	if (restart)
		queue_work(system_unbound_wq, &buf->work);
}

extern "C" unsigned int tty_buffer_space_avail(struct tty_port *port)
{
	int space = port->buf.mem_limit - atomic_read(&port->buf.mem_used);

	return space > 0 ? (unsigned int)space : 0;
}

static struct tty_buffer *tty_buffer_alloc(struct tty_port *port, size_t size)
{
	struct llist_node *free;
	struct tty_buffer *p;

	size = round_up_256(size);
	if (size <= TTYB_MIN_SIZE) {
		free = llist_del_first(&port->buf.free);
		if (free) {
			p = container_of(free, struct tty_buffer, free);
			goto found;
		}
	}
	// A flood of input may pin at most mem_limit in memory.
	if (atomic_read(&port->buf.mem_used) > port->buf.mem_limit)
		return nullptr;
	p = (struct tty_buffer *)kmalloc(sizeof(struct tty_buffer) + 2 * size, GFP_ATOMIC | __GFP_NOWARN);
	if (!p)
		return nullptr;
found:
	tty_buffer_reset(p, size);
	atomic_add((int)size, &port->buf.mem_used);
	return p;
}

static void tty_buffer_free(struct tty_port *port, struct tty_buffer *b)
{
	struct tty_bufhead *buf = &port->buf;

	WARN_ON(atomic_sub_return(b->size, &buf->mem_used) < 0);
	if (b->size > TTYB_MIN_SIZE)
		kfree(b);
	else if (b->size > 0)
		llist_add(&b->free, &buf->free);
}

extern "C" void tty_buffer_free_all(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *p;
	struct llist_node *llist;
	int freed = 0;

	while ((p = buf->head) != nullptr) {
		buf->head = p->next;
		freed += p->size;
		if (p->size > 0)
			kfree(p);
	}
	llist = llist_del_all(&buf->free);
	while (llist) {
		p = container_of(llist, struct tty_buffer, free);
		llist = llist->next;
		kfree(p);
	}
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	int still = atomic_xchg(&buf->mem_used, 0);
	WARN(still != freed, "we still have not freed %d bytes!", still - freed);
}

extern "C" void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld)
{
	struct tty_port *port = tty->port;
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *next;

	atomic_inc(&buf->priority);
	mutex_lock(&buf->lock);
	while ((next = smp_load_acquire(&buf->head->next)) != nullptr) {
		tty_buffer_free(port, buf->head);
		buf->head = next;
	}
	buf->head->read = buf->head->commit;
	buf->head->lookahead = buf->head->read;
	if (ld && ld->ops->flush_buffer)
		ld->ops->flush_buffer(tty);
	atomic_dec(&buf->priority);
	mutex_unlock(&buf->lock);
}

static int __tty_buffer_request_room(struct tty_port *port, size_t size, bool flags)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *b = buf->tail, *n;
	int left = (b->flags & FLIPBUF_NO_FLAGS) ? 2 * b->size - b->used : b->size - b->used;
	bool change = (b->flags & FLIPBUF_NO_FLAGS) && flags;

	if (change || left < (int)size) {
		n = tty_buffer_alloc(port, size);
		if (!n)
			return change ? 0 : left;
		n->flags = flags ? 0 : FLIPBUF_NO_FLAGS;
		buf->tail = n;
		// The reader must see the data of b before the link to n.
		smp_store_release(&b->commit, b->used);
		smp_store_release(&b->next, n);
		return (int)size;
	}
	return (int)size;
}

extern "C" int tty_buffer_request_room(struct tty_port *port, size_t size)
{
	return __tty_buffer_request_room(port, size, true);
}

extern "C" size_t tty_insert_flip_string_fixed_flag(struct tty_port *port, const u8 *chars, u8 flag, size_t size)
{
	bool flags = flag != FLIP_NORMAL;
	size_t copied = 0;

	do {
		size_t goal = min_t(size_t, size - copied, TTY_BUFFER_PAGE);
		int space = __tty_buffer_request_room(port, goal, flags);
		struct tty_buffer *tb = port->buf.tail;

		if (space <= 0)
			break;
		memcpy(tb->data + tb->used, chars, (size_t)space);
		if (~tb->flags & FLIPBUF_NO_FLAGS)
			memset(tb->data + tb->size + tb->used, flag, (size_t)space);
		tb->used += space;
		copied += (size_t)space;
		chars += space;
	} while (copied < size);
	return copied;
}

extern "C" size_t tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags,
					       size_t size)
{
	size_t copied = 0;

	do {
		size_t goal = min_t(size_t, size - copied, TTY_BUFFER_PAGE);
		int space = tty_buffer_request_room(port, goal);
		struct tty_buffer *tb = port->buf.tail;

		if (space <= 0)
			break;
		memcpy(tb->data + tb->used, chars, (size_t)space);
		memcpy(tb->data + tb->size + tb->used, flags, (size_t)space);
		tb->used += space;
		copied += (size_t)space;
		chars += space;
		flags += space;
	} while (copied < size);
	return copied;
}

extern "C" size_t __tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag)
{
	bool flags = flag != FLIP_NORMAL;

	if (__tty_buffer_request_room(port, 1, flags) <= 0)
		return 0;
	struct tty_buffer *tb = port->buf.tail;
	if (~tb->flags & FLIPBUF_NO_FLAGS)
		tb->data[tb->size + tb->used] = flag;
	tb->data[tb->used++] = ch;
	return 1;
}

extern "C" size_t tty_prepare_flip_string(struct tty_port *port, u8 **chars, size_t size)
{
	int space = __tty_buffer_request_room(port, size, false);

	if (space > 0) {
		struct tty_buffer *tb = port->buf.tail;
		*chars = tb->data + tb->used;
		if (~tb->flags & FLIPBUF_NO_FLAGS)
			memset(tb->data + tb->size + tb->used, FLIP_NORMAL, (size_t)space);
		tb->used += space;
		return (size_t)space;
	}
	return 0;
}

extern "C" int tty_ldisc_receive_buf(struct tty_ldisc *ld, const u8 *p, const u8 *f, int count)
{
	if (ld->ops->receive_buf2)
		return (int)ld->ops->receive_buf2(ld->tty, p, f, (size_t)count);
	count = min_t(int, count, (int)ld->tty->receive_room);
	if (count && ld->ops->receive_buf)
		ld->ops->receive_buf(ld->tty, p, f, (size_t)count);
	return count;
}

static void lookahead_bufs(struct tty_port *port, struct tty_buffer *head)
{
	head->lookahead = max(head->lookahead, head->read);
	while (head) {
		struct tty_buffer *next = smp_load_acquire(&head->next);
		int count = smp_load_acquire(&head->commit) - head->lookahead;

		if (count > 0) {
			u8 *p = head->data + head->lookahead;
			u8 *f = (head->flags & FLIPBUF_NO_FLAGS) ? nullptr : head->data + head->size + head->lookahead;
			port->client_ops->lookahead_buf(port, p, f, (size_t)count);
			head->lookahead += count;
		}
		head = next;
	}
}

static size_t receive_buf(struct tty_port *port, struct tty_buffer *head, size_t count)
{
	u8 *p = head->data + head->read;
	const u8 *f = (head->flags & FLIPBUF_NO_FLAGS) ? nullptr : head->data + head->size + head->read;
	size_t n = port->client_ops->receive_buf(port, p, f, count);

	// Input may hold passwords: what was taken does not linger.
	if (n > 0)
		memset(p, 0, n);
	return n;
}

static void flush_to_ldisc(struct work_struct *work)
{
	struct tty_port *port = container_of(work, struct tty_port, buf.work);
	struct tty_bufhead *buf = &port->buf;

	mutex_lock(&buf->lock);
	while (1) {
		struct tty_buffer *head = buf->head;
		struct tty_buffer *next;
		int count;

		if (atomic_read(&buf->priority))
			break;
		next = smp_load_acquire(&head->next);
		count = smp_load_acquire(&head->commit) - head->read;
		if (!count) {
			if (next == nullptr)
				break;
			buf->head = next;
			tty_buffer_free(port, head);
			continue;
		}
		size_t rcvd = receive_buf(port, head, (size_t)count);
		head->read += (int)rcvd;
		if (rcvd < (size_t)count && port->client_ops->lookahead_buf)
			lookahead_bufs(port, head);
		if (!rcvd)
			break;
		if (need_resched())
			cond_resched();
	}
	mutex_unlock(&buf->lock);
}

static void tty_flip_buffer_commit(struct tty_buffer *tail)
{
	smp_store_release(&tail->commit, tail->used);
}

extern "C" void tty_flip_buffer_push(struct tty_port *port)
{
	tty_flip_buffer_commit(port->buf.tail);
	queue_work(system_unbound_wq, &port->buf.work);
}

extern "C" size_t tty_insert_flip_string_and_push_buffer(struct tty_port *port, const u8 *chars, size_t size)
{
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	size = tty_insert_flip_string(port, chars, size);
	if (size)
		tty_flip_buffer_commit(port->buf.tail);
	spin_unlock_irqrestore(&port->lock, flags);
	queue_work(system_unbound_wq, &port->buf.work);
	return size;
}

extern "C" void tty_buffer_init(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	mutex_init(&buf->lock);
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	init_llist_head(&buf->free);
	atomic_set(&buf->mem_used, 0);
	atomic_set(&buf->priority, 0);
	INIT_WORK(&buf->work, flush_to_ldisc);
	buf->mem_limit = TTYB_DEFAULT_MEM_LIMIT;
}

extern "C" int tty_buffer_set_limit(struct tty_port *port, int limit)
{
	if (limit < TTYB_MIN_SIZE)
		return -EINVAL;
	port->buf.mem_limit = limit;
	return 0;
}

extern "C" bool tty_buffer_restart_work(struct tty_port *port)
{
	return queue_work(system_unbound_wq, &port->buf.work);
}

extern "C" bool tty_buffer_cancel_work(struct tty_port *port)
{
	return cancel_work_sync(&port->buf.work);
}

extern "C" void tty_buffer_flush_work(struct tty_port *port)
{
	flush_work(&port->buf.work);
}
