// Handing a sequence buffer's text to user space, in as many reads as
// the reader wants; readpos remembers what was handed out.
#include <orvek/errno.h>
#include <orvek/seq_buf.h>
#include <orvek/uaccess.h>

int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, int cnt)
{
	unsigned long left;
	long len;

	if (!cnt)
		return 0;

	len = (long)seq_buf_used(s);
	if (len <= s->readpos)
		return -EBUSY;
	len -= s->readpos;
	if (cnt > len)
		cnt = (int)len;

	// A negative cnt reaches the copy as a huge size, which it refuses
	// with a warning and reports as not copied at all.
	left = copy_to_user(ubuf, s->buffer + s->readpos, (unsigned long)(long)cnt);
	if (left == (unsigned long)(long)cnt)
		return -EFAULT;
	cnt -= (int)left;
	s->readpos += cnt;
	return cnt;
}
