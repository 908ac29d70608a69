// Sequential files: the framework owns a text buffer, asks the provider
// for records one at a time, copies text to the reader and replays records
// on a seek. A record that does not fit doubles the buffer and is rendered
// again, so no partial record ever reaches the reader.
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>

#include <stdarg.h>

static constinit struct kmem_cache *seq_file_cache;

#define SEQ_FIRST_SIZE 4096UL
#define SEQ_MAX_BUF 0x7ffff000UL

static void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

static void *seq_buf_alloc(unsigned long size)
{
	if (size > SEQ_MAX_BUF)
		return nullptr;
	return kvmalloc(size, GFP_KERNEL_ACCOUNT);
}

extern "C" int seq_open(struct file *file, const struct seq_operations *op)
{
	struct seq_file *p;

	WARN_ON(file->private_data);
	p = static_cast<struct seq_file *>(kmem_cache_alloc(seq_file_cache, GFP_KERNEL | __GFP_ZERO));
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	mutex_init(&p->lock);
	p->op = op;
	p->file = file;
	// Not writable by position.
	file->f_mode &= ~FM_PWRITE;
	return 0;
}

// Replays records up to offset; -EAGAIN asks the caller to replay again
// with the doubled buffer.
static int traverse(struct seq_file *m, loff_t offset)
{
	loff_t pos = 0;
	int error = 0;
	void *p;

	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;

	if (!m->buf) {
		m->buf = static_cast<char *>(seq_buf_alloc(m->size = SEQ_FIRST_SIZE));
		if (!m->buf)
			return -ENOMEM;
	}
	p = m->op->start(m, &m->index);
	while (p) {
		error = (int)PTR_ERR_OR_ZERO(p);
		if (error < 0)
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m))
			goto Eoverflow;
		p = m->op->next(m, p, &m->index);
		if (pos + (loff_t)m->count > offset) {
			m->from = (size_t)(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += (loff_t)m->count;
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return error;

Eoverflow:
	m->op->stop(m, p);
	kvfree(m->buf);
	m->count = 0;
	m->buf = static_cast<char *>(seq_buf_alloc(m->size <<= 1));
	return !m->buf ? -ENOMEM : -EAGAIN;
}

extern "C" ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct kiocb kiocb = {};
	struct iov_iter iter;
	ssize_t ret;

	kiocb.ki_filp = file;
	kiocb.ki_pos = *ppos;
	iov_iter_ubuf(&iter, ITER_DEST, buf, size);
	ret = seq_read_iter(&kiocb, &iter);
	*ppos = kiocb.ki_pos;
	return ret;
}

// The engine proper: whole records into any destination, user or kernel.
extern "C" ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct seq_file *m = static_cast<struct seq_file *>(iocb->ki_filp->private_data);
	size_t size = iov_iter_count(iter);
	loff_t *ppos = &iocb->ki_pos;
	size_t copied = 0;
	size_t n;
	void *p;
	int err = 0;

	if (!size)
		return 0;

	mutex_lock(&m->lock);

	// A read from the start restarts the iteration.
	if (*ppos == 0) {
		m->index = 0;
		m->count = 0;
	}

	if (unlikely(*ppos != m->read_pos)) {
		while ((err = traverse(m, *ppos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->index = 0;
			m->count = 0;
			goto Done;
		}
		m->read_pos = *ppos;
	}

	if (!m->buf) {
		m->buf = static_cast<char *>(seq_buf_alloc(m->size = SEQ_FIRST_SIZE));
		if (!m->buf)
			goto Enomem;
	}

	// Text left over from the last read goes first.
	if (m->count) {
		n = min_t(size_t, m->count, size);
		if (copy_to_iter(m->buf + m->from, n, iter) != n)
			goto Efault;
		m->count -= n;
		m->from += n;
		copied += n;
		if (m->count) // the reader's buffer is full
			goto Done;
	}

	m->from = 0;
	p = m->op->start(m, &m->index);
	while (1) {
		err = (int)PTR_ERR_OR_ZERO(p);
		if (!p || err)
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (!seq_has_overflowed(m))
			goto Fill;
		m->op->stop(m, p);
		kvfree(m->buf);
		m->count = 0;
		m->buf = static_cast<char *>(seq_buf_alloc(m->size <<= 1));
		if (!m->buf)
			goto Enomem;
		p = m->op->start(m, &m->index);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto Done;
Fill:
	// Whole records only, as many as the reader asked for.
	while (1) {
		size_t offs = m->count;
		loff_t pos = m->index;

		p = m->op->next(m, p, &m->index);
		if (pos == m->index) {
			if (printk_ratelimit())
				pr_info("seq_file: buggy .next function %ps did not update position index\n",
					(void *)m->op->next);
			m->index++;
		}
		if (!p || IS_ERR(p))
			break;
		if (m->count >= size - copied)
			break;
		err = m->op->show(m, p);
		if (err > 0) {
			m->count = offs;
		} else if (err || seq_has_overflowed(m)) {
			m->count = offs;
			break;
		}
	}
	m->op->stop(m, p);
	n = min_t(size_t, m->count, size - copied);
	if (copy_to_iter(m->buf, n, iter) != n)
		goto Efault;
	copied += n;
	m->count -= n;
	m->from = n;
Done:
	if (!copied) {
		copied = (size_t)err;
	} else {
		*ppos += (loff_t)copied;
		m->read_pos += (loff_t)copied;
	}
	mutex_unlock(&m->lock);
	return (ssize_t)copied;
Enomem:
	err = -ENOMEM;
	goto Done;
Efault:
	err = -EFAULT;
	goto Done;
}

extern "C" loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	struct seq_file *m = static_cast<struct seq_file *>(file->private_data);
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			break;
		retval = offset;
		if (offset != m->read_pos) {
			while ((retval = traverse(m, offset)) == -EAGAIN)
				;
			if (retval) {
				// With the buffer gone, start over from 0.
				file->f_pos = 0;
				m->read_pos = 0;
				m->index = 0;
				m->count = 0;
			} else {
				m->read_pos = offset;
				retval = file->f_pos = offset;
			}
		} else {
			file->f_pos = offset;
		}
	}
	mutex_unlock(&m->lock);
	return retval;
}

extern "C" int seq_release(struct inode *, struct file *file)
{
	struct seq_file *m = static_cast<struct seq_file *>(file->private_data);

	kvfree(m->buf);
	kmem_cache_free(seq_file_cache, m);
	return 0;
}

extern "C" void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	void *priv = kzalloc((size_t)psize, GFP_KERNEL_ACCOUNT);

	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	static_cast<struct seq_file *>(f->private_data)->private_ = priv;
	return priv;
}

extern "C" int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(filp, ops, psize) ? 0 : -ENOMEM;
}

extern "C" int seq_release_private(struct inode *inode, struct file *file)
{
	struct seq_file *seq = static_cast<struct seq_file *>(file->private_data);

	kfree(seq->private_);
	seq->private_ = nullptr;
	return seq_release(inode, file);
}

static void *single_start(struct seq_file *, loff_t *pos)
{
	return *pos ? nullptr : SEQ_START_TOKEN;
}

static void *single_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

static void single_stop(struct seq_file *, void *)
{
}

extern "C" int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	auto *op = static_cast<struct seq_operations *>(kmalloc(sizeof(struct seq_operations), GFP_KERNEL_ACCOUNT));
	int res = -ENOMEM;

	if (op) {
		op->start = single_start;
		op->next = single_next;
		op->stop = single_stop;
		op->show = show;
		res = seq_open(file, op);
		if (!res)
			static_cast<struct seq_file *>(file->private_data)->private_ = data;
		else
			kfree(op);
	}
	return res;
}

extern "C" int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data,
				size_t size)
{
	char *buf = static_cast<char *>(seq_buf_alloc(size));
	int ret;

	if (!buf)
		return -ENOMEM;
	ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	static_cast<struct seq_file *>(file->private_data)->buf = buf;
	static_cast<struct seq_file *>(file->private_data)->size = size;
	return 0;
}

extern "C" int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = static_cast<struct seq_file *>(file->private_data)->op;
	int res = seq_release(inode, file);

	kfree(op);
	return res;
}

extern "C" void seq_vprintf(struct seq_file *m, const char *f, va_list args)
{
	int len;

	if (m->count < m->size) {
		len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		if ((size_t)len < m->size - m->count) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_set_overflow(m);
}

extern "C" void seq_printf(struct seq_file *m, const char *f, ...)
{
	va_list args;

	va_start(args, f);
	seq_vprintf(m, f, args);
	va_end(args);
}

extern "C" void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);

	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}

extern "C" void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}

extern "C" int seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq_set_overflow(seq);
	return -1;
}

extern "C" void seq_pad(struct seq_file *m, char c)
{
	size_t size = m->pad_until - m->count;

	if (m->pad_until > m->count) {
		if (size + m->count > m->size) {
			seq_set_overflow(m);
			return;
		}
		memset(m->buf + m->count, ' ', size);
		m->count += size;
	}
	if (c)
		seq_putc(m, c);
}

static void seq_put_delimiter(struct seq_file *m, const char *delimiter)
{
	if (!delimiter || !delimiter[0])
		return;
	if (delimiter[1] == 0)
		seq_putc(m, delimiter[0]);
	else
		seq_puts(m, delimiter);
}

extern "C" void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num,
					  unsigned int width)
{
	char digits[24];
	int n = 0;

	if (m->count + 2 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (!width)
		width = 1;
	if (m->count + width >= m->size)
		goto overflow;

	do {
		digits[n++] = (char)('0' + num % 10);
		num /= 10;
	} while (num);
	if (m->count + max_t(size_t, (size_t)n, width) >= m->size)
		goto overflow;
	for (unsigned int i = (unsigned int)n; i < width; i++)
		m->buf[m->count++] = ' ';
	while (n)
		m->buf[m->count++] = digits[--n];
	return;

overflow:
	seq_set_overflow(m);
}

extern "C" void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num)
{
	seq_put_decimal_ull_width(m, delimiter, num, 0);
}

extern "C" void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num)
{
	unsigned long long mag;

	if (m->count + 3 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (m->count + 2 >= m->size)
		goto overflow;
	if (num < 0) {
		m->buf[m->count++] = '-';
		mag = 0ULL - (unsigned long long)num;
	} else {
		mag = (unsigned long long)num;
	}
	if (mag < 10) {
		m->buf[m->count++] = (char)('0' + mag);
		return;
	}
	seq_put_decimal_ull_width(m, nullptr, mag, 0);
	return;

overflow:
	seq_set_overflow(m);
}

extern "C" void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v,
			       unsigned int width)
{
	static constinit const char hex[] = "0123456789abcdef";
	unsigned int len;

	seq_put_delimiter(m, delimiter);
	len = v ? (unsigned int)((64 - __builtin_clzll(v) + 3) / 4) : 1;
	if (len < width)
		len = width;
	if (m->count + len > m->size) {
		seq_set_overflow(m);
		return;
	}
	for (int i = (int)len - 1; i >= 0; i--) {
		m->buf[m->count + (size_t)i] = hex[v & 0xf];
		v >>= 4;
	}
	m->count += len;
}

extern "C" struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;

	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

extern "C" struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

extern "C" struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = static_cast<struct list_head *>(v)->next;

	++*ppos;
	return lh == head ? nullptr : lh;
}

extern "C" struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos)
{
	struct hlist_node *node;

	hlist_for_each(node, head)
		if (pos-- == 0)
			return node;
	return nullptr;
}

extern "C" struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<struct hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start(head, pos - 1);
}

extern "C" struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos)
{
	struct hlist_node *node = static_cast<struct hlist_node *>(v);

	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return node->next;
}

extern "C" void seq_file_init(void)
{
	seq_file_cache = kmem_cache_create("seq_file", sizeof(struct seq_file), 0, SLAB_ACCOUNT | SLAB_PANIC,
					   nullptr);
}
