// The standard sysctl value handlers: one text protocol for integers,
// unsigned values, bytes, longs, booleans, strings, time conversions and
// bitmaps.
//
// Handlers run in the context of the reading or writing process and may
// sleep. Values are read and written element by element without locks; an
// owner that needs consistency wraps the handler in one that takes its
// lock.
#include <orvek/bitmap.h>
#include <orvek/capability.h>
#include <orvek/find.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/jump_label.h>
#include <orvek/mutex.h>
#include <orvek/kstrtox.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>

#define HZ_ 1000
#define USER_HZ 100
#define PAGE_SIZE_ 4096
#define TMPBUFLEN 22

extern "C" {
const int sysctl_vals[] = {0, 1, 2, 3, 4, 100, 200, 1000, 3000, 2147483647, 65535, -1};
const unsigned long sysctl_long_vals[] = {0, 1, 9223372036854775807UL};
int sysctl_writes_strict = SYSCTL_WRITES_STRICT;
}

// Writes at a non-zero position: ignored under the strict policy (true:
// the caller returns at once), else taken as if at position 0, with a
// warning once under the warn policy.
static void warn_sysctl_write(const struct ctl_table *table)
{
	static bool warned;
	if (warned)
		return;
	warned = true;
	printk(KERN_WARNING "%s wrote to %s when file position was not 0!\n"
			    "This will not be supported in the future. To silence this\n"
			    "warning, set kernel.sysctl_writes_strict = -1\n",
	       current ? current->comm : "?", table->procname);
}

static bool proc_first_pos_non_zero_ignore(loff_t *ppos, const struct ctl_table *table)
{
	if (!*ppos)
		return false;
	switch (sysctl_writes_strict) {
	case SYSCTL_WRITES_STRICT:
		return true;
	case SYSCTL_WRITES_WARN:
		warn_sysctl_write(table);
		return false;
	default:
		return false;
	}
}

static bool is_sysctl_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (unsigned char)c == 0xa0;
}

static void proc_skip_spaces(char **buf, size_t *size)
{
	while (*size && is_sysctl_space(**buf)) {
		(*buf)++;
		(*size)--;
	}
}

static void proc_skip_char(char **buf, size_t *size, const char v)
{
	while (*size && **buf == v) {
		(*buf)++;
		(*size)--;
	}
}

// Parses an unsigned long with automatic base; -EINVAL on overflow or on
// no digits.
static int strtoul_lenient(const char *cp, char **endp, unsigned int base, unsigned long *res)
{
	unsigned long long result;
	unsigned int rv;

	cp = _parse_integer_fixup_radix(cp, &base);
	rv = _parse_integer(cp, base, &result);
	if ((rv & KSTRTOX_OVERFLOW) || (result != (unsigned long)result))
		return -ERANGE;
	cp += rv;
	if (endp)
		*endp = (char *)cp;
	*res = (unsigned long)result;
	return 0;
}

// Reads one number: a sign, a decimal digit first, at most 21 characters,
// and one of the permitted terminators behind it (not consumed).
static int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
			 unsigned perm_tr_len, char *tr)
{
	char *p, tmp[TMPBUFLEN];
	ssize_t len = *size;

	if (len <= 0)
		return -EINVAL;
	if (len > TMPBUFLEN - 1)
		len = TMPBUFLEN - 1;
	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	p = tmp;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	} else {
		*neg = false;
	}
	if (!isdigit(*p))
		return -EINVAL;
	if (strtoul_lenient(p, &p, 0, val))
		return -EINVAL;
	len = p - tmp;
	// A number that filled the whole copy may go on beyond it.
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	if (len < (ssize_t)*size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;
	if (tr && (len < (ssize_t)*size))
		*tr = *p;
	*buf += len;
	*size -= len;
	return 0;
}

static void proc_put_long(void **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN], *p = tmp;
	sprintf(p, "%s%lu", neg ? "-" : "", val);
	size_t len = strlen(tmp);
	if (len > *size)
		len = *size;
	memcpy(*buf, tmp, len);
	*size -= len;
	*buf = (char *)*buf + len;
}

static void proc_put_char(void **buf, size_t *size, char c)
{
	if (*size) {
		char **buffer = (char **)buf;
		**buffer = c;
		(*size)--;
		(*buffer)++;
		*buf = *buffer;
	}
}

static const char proc_wspace_sep[] = {' ', '\t', '\n'};

// Integer converters: write direction from magnitude and sign to the
// int, read direction back. Non-zero refuses the value.
typedef int (*int_conv_fn)(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

static int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	(void)data;
	if (write) {
		if (*negp) {
			if (*lvalp > (unsigned long)INT_MAX + 1)
				return -EINVAL;
			WRITE_ONCE(*valp, -(int)(*lvalp - 1) - 1);
		} else {
			if (*lvalp > (unsigned long)INT_MAX)
				return -EINVAL;
			WRITE_ONCE(*valp, (int)*lvalp);
		}
	} else {
		int val = READ_ONCE(*valp);
		if (val < 0) {
			*negp = true;
			*lvalp = -(unsigned long)val;
		} else {
			*negp = false;
			*lvalp = (unsigned long)val;
		}
	}
	return 0;
}

static int __do_proc_dointvec(void *tbl_data, const struct ctl_table *table, int write, void *buffer, size_t *lenp,
			      loff_t *ppos, int_conv_fn conv, void *data)
{
	int *i, vleft, first = 1, err = 0;
	size_t left;
	char *p;

	if (!tbl_data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	i = (int *)tbl_data;
	vleft = table->maxlen / sizeof(*i);
	left = *lenp;
	if (!conv)
		conv = do_proc_dointvec_conv;

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > PAGE_SIZE_ - 1)
			left = PAGE_SIZE_ - 1;
		p = (char *)buffer;
	}

	for (; left && vleft--; i++, first = 0) {
		unsigned long lval;
		bool neg;

		if (write) {
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				proc_put_char(&buffer, &left, '\t');
			proc_put_long(&buffer, &left, lval, neg);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&buffer, &left, '\n');
	if (write && !err && left)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? : -EINVAL;
	*lenp -= left;
out:
	*ppos += *lenp;
	return err;
}

static int do_proc_dointvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			    int_conv_fn conv, void *data)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos, conv, data);
}

extern "C" int proc_dointvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, nullptr, nullptr);
}

static int do_proc_dobool_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	(void)data;
	if (write) {
		*(bool *)valp = *lvalp;
	} else {
		int val = *(bool *)valp;
		*lvalp = (unsigned long)val;
		*negp = false;
	}
	return 0;
}

extern "C" int proc_dobool(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dobool_conv, nullptr);
}

struct do_proc_dointvec_minmax_conv_param {
	int *min;
	int *max;
};

static int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	auto *param = (struct do_proc_dointvec_minmax_conv_param *)data;
	int tmp;
	// The variable is untouched when the value is refused.
	int ret = do_proc_dointvec_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

extern "C" int proc_dointvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos)
{
	struct do_proc_dointvec_minmax_conv_param param = {(int *)table->extra1, (int *)table->extra2};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &param);
}

extern "C" int proc_dointvec_minmax_warn_RT_change(const struct ctl_table *table, int write, void *buffer,
						   size_t *lenp, loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

// Splits a stored int into sign and magnitude for the read side of the
// converters; the magnitude of INT_MIN is representable.
static unsigned long int_magnitude(int val, bool *negp)
{
	*negp = val < 0;
	return val < 0 ? -(unsigned long)val : (unsigned long)val;
}

static int do_proc_dointvec_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	(void)data;
	if (write) {
		if (*lvalp > INT_MAX / HZ_)
			return 1;
		if (*negp)
			WRITE_ONCE(*valp, -(int)*lvalp * HZ_);
		else
			WRITE_ONCE(*valp, (int)*lvalp * HZ_);
	} else {
		*lvalp = int_magnitude(READ_ONCE(*valp), negp) / HZ_;
	}
	return 0;
}

extern "C" int proc_dointvec_jiffies(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				     loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_jiffies_conv, nullptr);
}

static int do_proc_dointvec_userhz_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	(void)data;
	if (write) {
		if (USER_HZ < HZ_ && *lvalp > ~0UL / (HZ_ / USER_HZ))
			return 1;
		// The tick count must fit the int it is stored in; a negative
		// count saturates and is refused with it.
		unsigned long ticks = clock_t_to_jiffies(*negp ? -*lvalp : *lvalp);
		if (ticks > (unsigned long)INT_MAX)
			return 1;
		*valp = (int)ticks;
	} else {
		*lvalp = int_magnitude(*valp, negp) / (HZ_ / USER_HZ);
	}
	return 0;
}

extern "C" int proc_dointvec_userhz_jiffies(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
					    loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_userhz_jiffies_conv, nullptr);
}

// Milliseconds to jiffies at 1000 per second; a negative count converts
// to the largest offset.
static unsigned long msecs_to_jiffies_(unsigned long m)
{
	if ((long)m < 0)
		return (unsigned long)LONG_MAX;
	return m * HZ_ / 1000;
}

static int do_proc_dointvec_ms_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	(void)data;
	if (write) {
		unsigned long jif = msecs_to_jiffies_(*negp ? -*lvalp : *lvalp);
		if (jif > INT_MAX)
			return 1;
		WRITE_ONCE(*valp, (int)jif);
	} else {
		*lvalp = int_magnitude(READ_ONCE(*valp), negp) * 1000 / HZ_;
	}
	return 0;
}

extern "C" int proc_dointvec_ms_jiffies(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
					loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_conv, nullptr);
}

static int do_proc_dointvec_ms_jiffies_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write,
						   void *data)
{
	auto *param = (struct do_proc_dointvec_minmax_conv_param *)data;
	int tmp;
	int ret = do_proc_dointvec_ms_jiffies_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		*valp = tmp;
	}
	return 0;
}

extern "C" int proc_dointvec_ms_jiffies_minmax(const struct ctl_table *table, int write, void *buffer,
					       size_t *lenp, loff_t *ppos)
{
	struct do_proc_dointvec_minmax_conv_param param = {(int *)table->extra1, (int *)table->extra2};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_minmax_conv, &param);
}

// Single unsigned ints.

static int do_proc_douintvec_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	(void)data;
	if (write) {
		if (*lvalp > UINT_MAX)
			return -EINVAL;
		WRITE_ONCE(*valp, (unsigned int)*lvalp);
	} else {
		*lvalp = READ_ONCE(*valp);
	}
	return 0;
}

static int do_proc_douintvec_w(unsigned int *tbl_data, const struct ctl_table *table, void *buffer, size_t *lenp,
			       loff_t *ppos, int (*conv)(unsigned long *, unsigned int *, int, void *), void *data)
{
	unsigned long lval;
	int err = 0;
	size_t left = *lenp;
	bool neg;
	char *p = (char *)buffer;

	if (proc_first_pos_non_zero_ignore(ppos, table))
		goto out;
	if (left > PAGE_SIZE_ - 1)
		left = PAGE_SIZE_ - 1;
	proc_skip_spaces(&p, &left);
	if (!left) {
		err = -EINVAL;
		goto out_free;
	}
	err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
	if (err || neg) {
		err = -EINVAL;
		goto out_free;
	}
	if (conv(&lval, tbl_data, 1, data)) {
		err = -EINVAL;
		goto out_free;
	}
	if (!err && left)
		proc_skip_spaces(&p, &left);
out_free:
	if (err)
		return -EINVAL;
	return 0;
out:
	*ppos += *lenp;
	return err;
}

static int do_proc_douintvec_r(unsigned int *tbl_data, void *buffer, size_t *lenp, loff_t *ppos,
			       int (*conv)(unsigned long *, unsigned int *, int, void *), void *data)
{
	unsigned long lval;
	size_t left = *lenp;

	if (conv(&lval, tbl_data, 0, data))
		return -EINVAL;
	proc_put_long(&buffer, &left, lval, false);
	if (left)
		proc_put_char(&buffer, &left, '\n');
	*lenp -= left;
	*ppos += *lenp;
	return 0;
}

static int __do_proc_douintvec(void *tbl_data, const struct ctl_table *table, int write, void *buffer, size_t *lenp,
			       loff_t *ppos, int (*conv)(unsigned long *, unsigned int *, int, void *), void *data)
{
	if (!tbl_data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	// Only one value is supported.
	if (table->maxlen / sizeof(unsigned int) != 1) {
		*lenp = 0;
		return -EINVAL;
	}
	if (!conv)
		conv = do_proc_douintvec_conv;
	if (write)
		return do_proc_douintvec_w((unsigned int *)tbl_data, table, buffer, lenp, ppos, conv, data);
	return do_proc_douintvec_r((unsigned int *)tbl_data, buffer, lenp, ppos, conv, data);
}

extern "C" int do_proc_douintvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				 loff_t *ppos, int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data),
				 void *data)
{
	return __do_proc_douintvec(table->data, table, write, buffer, lenp, ppos, conv, data);
}

extern "C" int proc_douintvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_conv, nullptr);
}

struct do_proc_douintvec_minmax_conv_param {
	unsigned int *min;
	unsigned int *max;
};

static int do_proc_douintvec_minmax_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	auto *param = (struct do_proc_douintvec_minmax_conv_param *)data;
	unsigned int tmp;
	int ret = do_proc_douintvec_conv(lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -ERANGE;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

extern "C" int proc_douintvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				     loff_t *ppos)
{
	struct do_proc_douintvec_minmax_conv_param param = {(unsigned int *)table->extra1,
							   (unsigned int *)table->extra2};
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
}

extern "C" int proc_dou8vec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				   loff_t *ppos)
{
	unsigned int min = 0, max = 255U;
	u8 *data = (u8 *)table->data;

	if (table->maxlen != sizeof(u8))
		return -EINVAL;
	if (table->extra1) {
		min = *(unsigned int *)table->extra1;
		if (min > 255U)
			return -EINVAL;
	}
	if (table->extra2) {
		max = *(unsigned int *)table->extra2;
		if (max > 255U)
			return -EINVAL;
	}
	struct do_proc_douintvec_minmax_conv_param param = {&min, &max};
	struct ctl_table tmp = *table;
	unsigned int val = READ_ONCE(*data);
	tmp.maxlen = sizeof(val);
	tmp.data = &val;
	int res = do_proc_douintvec(&tmp, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
	if (res)
		return res;
	if (write)
		WRITE_ONCE(*data, (u8)val);
	return 0;
}

// Unsigned long vectors. A write stores value × convmul / convdiv; a
// product that does not fit is refused, never stored wrapped.
static int __do_proc_doulongvec_minmax(void *data, const struct ctl_table *table, int write, void *buffer,
				       size_t *lenp, loff_t *ppos, unsigned long convmul, unsigned long convdiv)
{
	unsigned long *i, *min, *max;
	int vleft, first = 1, err = 0;
	size_t left;
	char *p;

	if (!data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	i = (unsigned long *)data;
	min = (unsigned long *)table->extra1;
	max = (unsigned long *)table->extra2;
	vleft = table->maxlen / sizeof(unsigned long);
	left = *lenp;

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > PAGE_SIZE_ - 1)
			left = PAGE_SIZE_ - 1;
		p = (char *)buffer;
	}

	for (; left && vleft--; i++, first = 0) {
		unsigned long val;

		if (write) {
			bool neg;
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &val, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
			if (err || neg) {
				err = -EINVAL;
				break;
			}
			if (__builtin_mul_overflow(val, convmul, &val)) {
				err = -EINVAL;
				break;
			}
			val /= convdiv;
			if ((min && val < *min) || (max && val > *max)) {
				err = -EINVAL;
				break;
			}
			WRITE_ONCE(*i, val);
		} else {
			val = convdiv * READ_ONCE(*i) / convmul;
			if (!first)
				proc_put_char(&buffer, &left, '\t');
			proc_put_long(&buffer, &left, val, false);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&buffer, &left, '\n');
	if (write && !err)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? : -EINVAL;
	*lenp -= left;
out:
	*ppos += *lenp;
	return err;
}

extern "C" int proc_doulongvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, 1l, 1l);
}

extern "C" int proc_doulongvec_ms_jiffies_minmax(const struct ctl_table *table, int write, void *buffer,
						 size_t *lenp, loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, HZ_, 1000l);
}

// Strings: under the strict policy a write at a position appends there
// (up to the current length); the other policies start at 0.
extern "C" int proc_dostring(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char *data = (char *)table->data;
	size_t maxlen = table->maxlen;
	size_t len;

	if (write && *ppos)
		proc_first_pos_non_zero_ignore(ppos, table);
	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		char *p;
		if (sysctl_writes_strict == SYSCTL_WRITES_STRICT) {
			len = strlen(data);
			if (len > maxlen - 1)
				len = maxlen - 1;
			if (*ppos > (loff_t)len)
				return 0;
			len = *ppos;
		} else {
			len = 0;
		}
		*ppos += *lenp;
		p = (char *)buffer;
		while ((p - (char *)buffer) < (ssize_t)*lenp && len < maxlen - 1) {
			char c = *p++;
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
	} else {
		len = strlen(data);
		if (len > maxlen)
			len = maxlen;
		if (*ppos > (loff_t)len) {
			*lenp = 0;
			return 0;
		}
		data += *ppos;
		len -= *ppos;
		if (len > *lenp)
			len = *lenp;
		if (len)
			memcpy(buffer, data, len);
		if (len < *lenp) {
			((char *)buffer)[len] = '\n';
			len++;
		}
		*lenp = len;
		*ppos += len;
	}
	return 0;
}

// Large bitmaps: a list of bit numbers and ranges ("1-3,5").
extern "C" int proc_do_large_bitmap(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos)
{
	int err = 0;
	size_t left = *lenp;
	unsigned long bitmap_len = table->maxlen;
	unsigned long *bitmap = *(unsigned long **)table->data;
	unsigned long *tmp_bitmap = nullptr;
	char tr_a[] = {'-', ',', '\n'}, tr_b[] = {',', '\n', 0}, c;

	if (!bitmap || !bitmap_len || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		char *p = (char *)buffer;
		size_t skipped = 0;

		if (left > PAGE_SIZE_ - 1) {
			left = PAGE_SIZE_ - 1;
			skipped = *lenp - left;
		}
		tmp_bitmap = (unsigned long *)kzalloc(BITS_TO_LONGS(bitmap_len) * sizeof(unsigned long), GFP_KERNEL);
		if (!tmp_bitmap)
			return -ENOMEM;
		proc_skip_char(&p, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;
			size_t saved_left;

			saved_left = left;
			// A number at the very end has no terminator.
			c = 0;
			err = proc_get_long(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			// A number cut at the end of this piece goes with the next
			// write.
			if ((left <= 1) && skipped) {
				left = saved_left;
				break;
			}
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}
			val_b = val_a;
			if (left) {
				p++;
				left--;
			}
			if (c == '-') {
				err = proc_get_long(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (!left && skipped) {
					left = saved_left;
					break;
				}
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					p++;
					left--;
				}
			}
			bitmap_set(tmp_bitmap, val_a, val_b - val_a + 1);
			proc_skip_char(&p, &left, '\n');
		}
		left += skipped;
	} else {
		unsigned long bit_a, bit_b = 0;
		bool first = true;

		while (left) {
			bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;
			if (!first)
				proc_put_char(&buffer, &left, ',');
			proc_put_long(&buffer, &left, bit_a, false);
			if (bit_a != bit_b) {
				proc_put_char(&buffer, &left, '-');
				proc_put_long(&buffer, &left, bit_b, false);
			}
			first = false;
			bit_b++;
		}
		proc_put_char(&buffer, &left, '\n');
	}

	if (!err) {
		if (write) {
			if (*ppos)
				bitmap_or(bitmap, bitmap, tmp_bitmap, bitmap_len);
			else
				bitmap_copy(bitmap, tmp_bitmap, bitmap_len);
		}
		*lenp -= left;
		*ppos += *lenp;
	}
	kfree(tmp_bitmap);
	return err;
}

// kernel.tainted: taint flags can be added, never cleared.
#define TAINT_FLAGS_COUNT 19

extern "C" int proc_taint(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table t;
	unsigned long tmptaint = get_taint();

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	t = *table;
	t.data = &tmptaint;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write) {
		if (panic_on_taint_nousertaint && (tmptaint & panic_on_taint))
			return -EINVAL;
		for (int i = 0; i < TAINT_FLAGS_COUNT; i++)
			if ((1UL << i) & tmptaint)
				add_taint(i, 1);
	}
	return err;
}

// Static keys: 0 or 1, serialised so that two writers' read-modify-enable
// sequences cannot interleave.
static DEFINE_MUTEX(static_key_mutex);

extern "C" int proc_do_static_key(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				  loff_t *ppos)
{
	struct static_key *key = (struct static_key *)table->data;
	int val, ret;
	struct ctl_table tmp = {};
	tmp.data = &val;
	tmp.maxlen = sizeof(val);
	tmp.mode = table->mode;
	tmp.extra1 = SYSCTL_ZERO;
	tmp.extra2 = SYSCTL_ONE;

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;

	mutex_lock(&static_key_mutex);
	val = static_key_count(key) > 0;
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && !ret) {
		if (val)
			static_key_enable(key);
		else
			static_key_disable(key);
	}
	mutex_unlock(&static_key_mutex);
	return ret;
}

// The base directories of /proc/sys. Their tables hold the entries whose
// variables live in the core; other subsystems register their own
// entries into these directories when they start.
#include <orvek/init.h>
#include <orvek/panic.h>
#include <orvek/pid.h>

extern "C" {

static struct ctl_table kern_table[] = {
	{.procname = "panic", .data = &panic_timeout, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tainted", .maxlen = sizeof(long), .mode = 0644, .proc_handler = proc_taint},
	{.procname = "sysctl_writes_strict", .data = &sysctl_writes_strict, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_NEG_ONE, .extra2 = SYSCTL_ONE},
	{.procname = "pid_max", .data = &pid_max, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &pid_max_min, .extra2 = &pid_max_max},
	{.procname = "panic_on_oops", .data = &panic_on_oops, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "panic_print", .data = &panic_print, .maxlen = sizeof(unsigned long), .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{},
};

static struct ctl_table vm_table[] = {
	{},
};

static struct ctl_table debug_table[] = {
	{},
};

static struct ctl_table dev_table[] = {
	{},
};

int __init sysctl_init_bases(void)
{
	register_sysctl_init("kernel", kern_table);
	register_sysctl_init("vm", vm_table);
	register_sysctl_init("debug", debug_table);
	register_sysctl_init("dev", dev_table);
	return 0;
}

} // extern "C"
