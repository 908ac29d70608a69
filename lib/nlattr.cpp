// Netlink attributes: validating parser, payload readers and builders.
//
// The parser never modifies the message. Every failing check returns at
// once, so the extended ack keeps the first failure; nested failures are
// passed up unchanged. Recursion into nested attributes is bounded by
// MAX_POLICY_RECURSION_DEPTH.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/netlink.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>

namespace {

// Indexed by type code: exact payload length (0: none) and minimum
// payload length (0: none).
//                                      UNSPEC U8 U16 U32 U64 STRING FLAG MSECS NESTED NESTED_ARRAY
//                                      NUL_STRING BINARY S8 S16 S32 S64 BITFIELD32 REJECT BE16 BE32
constexpr u8 nla_attr_len[NLA_TYPE_MAX + 1] = { 0, 1, 2, 4, 8, 0, 0, 0, 0, 0,
						0, 0, 1, 2, 4, 8, 0, 0, 2, 4 };
constexpr u8 nla_attr_minlen[NLA_TYPE_MAX + 1] = { 0, 1, 2, 4, 8, 0, 0, 8, 4, 0,
						   0, 0, 1, 2, 4, 8, 0, 0, 2, 4 };
static_assert(NLA_TYPE_MAX == 19 && NLA_BE32 == 19 && NLA_MSECS == 7 && NLA_NESTED == 8);

// Each kernel-log warning has its own budget so that a flood of one kind
// does not hide the others.
DEFINE_RATELIMIT_STATE(leftover_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
DEFINE_RATELIMIT_STATE(badlen_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
DEFINE_RATELIMIT_STATE(toolong_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

// Every message goes to the trace hook, whether or not the caller gave an
// extended-ack record.
void set_msg(struct netlink_ext_ack *extack, const char *msg)
{
	do_trace_netlink_extack(msg);
	if (extack)
		extack->_msg = msg;
}

void set_msg_attr_pol(struct netlink_ext_ack *extack, const struct nlattr *attr,
		      const struct nla_policy *pt, const char *msg)
{
	do_trace_netlink_extack(msg);
	if (extack) {
		extack->_msg = msg;
		extack->bad_attr = attr;
		extack->policy = pt;
	}
}

// Clamps idx below size without a branch the processor could predict
// past: all ones when idx < size, else zero.
inline unsigned long index_nospec(unsigned long idx, unsigned long size)
{
	unsigned long mask = ~(long)(idx | (size - 1 - idx)) >> (sizeof(long) * 8 - 1);

	asm("" : "+r"(mask));
	return idx & mask;
}

// Reads up to width payload bytes as a little-endian (host order) value,
// zero-extended. A policy whose len is below the type's natural width lets
// a shorter payload through the minimum-length check; it is read only as
// far as it goes.
u64 read_payload(const struct nlattr *nla, int width)
{
	u64 v = 0;
	int n = min_t(int, nla_len(nla), width);

	if (n > 0)
		memcpy(&v, nla_data(nla), n);
	return v;
}

s64 read_signed(const struct nlattr *nla, int width)
{
	u64 v = read_payload(nla, width);

	switch (width) {
	case 1:
		return (s8)v;
	case 2:
		return (s16)v;
	case 4:
		return (s32)v;
	default:
		return (s64)v;
	}
}

int validate_nla_bitfield32(const struct nlattr *nla, u32 valid)
{
	struct nla_bitfield32 bf;

	memcpy(&bf, nla_data(nla), sizeof(bf));
	if (!valid)
		return -EINVAL;
	if (bf.selector & ~valid)
		return -EINVAL;
	if (bf.value & ~(valid & bf.selector))
		return -EINVAL;
	return 0;
}

int nla_validate_array(const struct nlattr *head, int len, int maxtype,
		       const struct nla_policy *policy, struct netlink_ext_ack *extack,
		       unsigned int validate, unsigned int depth)
{
	const struct nlattr *entry;
	int rem;

	nla_for_each_attr(entry, head, len, rem) {
		if (nla_len(entry) == 0)
			continue;
		if (nla_len(entry) < NLA_HDRLEN) {
			set_msg_attr_pol(extack, entry, policy, "Array element too short");
			return -ERANGE;
		}
		int ret = __nla_validate_parse((const struct nlattr *)nla_data(entry), nla_len(entry),
					       maxtype, policy, validate, extack, nullptr, depth + 1);
		if (ret < 0)
			return ret;
	}
	return 0;
}

void warn_invalid_length(struct ratelimit_state *rs, int type)
{
	if (__ratelimit(rs))
		printk(KERN_WARNING "netlink: '%s': attribute type %d has an invalid length.\n",
		       current->comm, type);
}

int nla_validate_range_unsigned(const struct nla_policy *pt, const struct nlattr *nla,
				struct netlink_ext_ack *extack, unsigned int validate)
{
	struct netlink_range_validation range;
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = read_payload(nla, 1);
		break;
	case NLA_U16:
		value = read_payload(nla, 2);
		break;
	case NLA_U32:
		value = read_payload(nla, 4);
		break;
	case NLA_U64:
	case NLA_MSECS:
		value = read_payload(nla, 8);
		break;
	case NLA_BE16:
		value = __builtin_bswap16((u16)read_payload(nla, 2));
		break;
	case NLA_BE32:
		value = __builtin_bswap32((u32)read_payload(nla, 4));
		break;
	case NLA_BINARY:
		value = nla_len(nla);
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_unsigned(pt, &range);

	if (pt->validation_type == NLA_VALIDATE_RANGE_WARN_TOO_LONG && pt->type == NLA_BINARY &&
	    value > range.max) {
		warn_invalid_length(&toolong_rs, pt->type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			set_msg_attr_pol(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
		return 0;
	}

	if (value < range.min || value > range.max) {
		if (pt->type == NLA_BINARY)
			set_msg_attr_pol(extack, nla, pt, "binary attribute size out of range");
		else
			set_msg_attr_pol(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

int nla_validate_int_range_signed(const struct nla_policy *pt, const struct nlattr *nla,
				  struct netlink_ext_ack *extack)
{
	struct netlink_range_validation_signed range;
	s64 value;

	switch (pt->type) {
	case NLA_S8:
		value = read_signed(nla, 1);
		break;
	case NLA_S16:
		value = read_signed(nla, 2);
		break;
	case NLA_S32:
		value = read_signed(nla, 4);
		break;
	case NLA_S64:
		value = read_signed(nla, 8);
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_signed(pt, &range);

	if (value < range.min || value > range.max) {
		set_msg_attr_pol(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

int nla_validate_int_range(const struct nla_policy *pt, const struct nlattr *nla,
			   struct netlink_ext_ack *extack, unsigned int validate)
{
	switch (pt->type) {
	case NLA_U8:
	case NLA_U16:
	case NLA_U32:
	case NLA_U64:
	case NLA_MSECS:
	case NLA_BINARY:
	case NLA_BE16:
	case NLA_BE32:
		return nla_validate_range_unsigned(pt, nla, extack, validate);
	case NLA_S8:
	case NLA_S16:
	case NLA_S32:
	case NLA_S64:
		return nla_validate_int_range_signed(pt, nla, extack);
	default:
		WARN_ON(1);
		return -EINVAL;
	}
}

int nla_validate_mask(const struct nla_policy *pt, const struct nlattr *nla,
		      struct netlink_ext_ack *extack)
{
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = read_payload(nla, 1);
		break;
	case NLA_U16:
		value = read_payload(nla, 2);
		break;
	case NLA_U32:
		value = read_payload(nla, 4);
		break;
	case NLA_U64:
		value = read_payload(nla, 8);
		break;
	case NLA_BE16:
		value = __builtin_bswap16((u16)read_payload(nla, 2));
		break;
	case NLA_BE32:
		value = __builtin_bswap32((u32)read_payload(nla, 4));
		break;
	default:
		return -EINVAL;
	}

	if (value & ~(u64)pt->mask) {
		set_msg_attr_pol(extack, nla, nullptr, "reserved bit set");
		return -EINVAL;
	}
	return 0;
}

int validate_nla(const struct nlattr *nla, int maxtype, const struct nla_policy *policy,
		 unsigned int validate, struct netlink_ext_ack *extack, unsigned int depth)
{
	u16 strict_start_type = policy[0].strict_start_type;
	int attrlen = nla_len(nla);
	int type = nla_type(nla);
	int minlen = 0;
	int err = -ERANGE;

	if (strict_start_type && type >= strict_start_type)
		validate |= NL_VALIDATE_STRICT;

	const struct nla_policy *pt = &policy[index_nospec(type, maxtype + 1)];

	if (pt->type > NLA_TYPE_MAX)
		BUG();

	if (nla_attr_len[pt->type] && attrlen != nla_attr_len[pt->type]) {
		warn_invalid_length(&badlen_rs, type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			set_msg_attr_pol(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
	}

	if (validate & NL_VALIDATE_NESTED) {
		bool nested_type = pt->type == NLA_NESTED || pt->type == NLA_NESTED_ARRAY;

		if (nested_type && !(nla->nla_type & NLA_F_NESTED)) {
			set_msg_attr_pol(extack, nla, pt, "NLA_F_NESTED is missing");
			return -EINVAL;
		}
		if (!nested_type && pt->type != NLA_UNSPEC && (nla->nla_type & NLA_F_NESTED)) {
			set_msg_attr_pol(extack, nla, pt, "NLA_F_NESTED not expected");
			return -EINVAL;
		}
	}

	switch (pt->type) {
	case NLA_REJECT:
		// A policy's own reject text is the answer the family chose; it
		// bypasses the trace hook.
		if (extack && pt->reject_message) {
			extack->_msg = pt->reject_message;
			extack->bad_attr = nla;
			extack->policy = nullptr;
			return -EINVAL;
		}
		err = -EINVAL;
		goto out_err;

	case NLA_FLAG:
		if (attrlen > 0)
			goto out_err;
		break;

	case NLA_BITFIELD32:
		err = -EINVAL;
		if (attrlen != sizeof(struct nla_bitfield32))
			goto out_err;
		if (validate_nla_bitfield32(nla, pt->bitfield32_valid))
			goto out_err;
		break;

	case NLA_NUL_STRING:
		minlen = pt->len ? min_t(int, attrlen, pt->len + 1) : attrlen;
		if (!minlen || !memchr(nla_data(nla), '\0', minlen)) {
			err = -EINVAL;
			goto out_err;
		}
		[[fallthrough]];

	case NLA_STRING:
		if (attrlen < 1)
			goto out_err;
		if (pt->len) {
			const char *buf = (const char *)nla_data(nla);

			if (buf[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				goto out_err;
		}
		break;

	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			goto out_err;
		break;

	case NLA_NESTED:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = __nla_validate_parse((const struct nlattr *)nla_data(nla), nla_len(nla),
						   pt->len, pt->nested_policy, validate, extack,
						   nullptr, depth + 1);
			if (err < 0)
				return err;
		}
		break;

	case NLA_NESTED_ARRAY:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = nla_validate_array((const struct nlattr *)nla_data(nla), nla_len(nla),
						 pt->len, pt->nested_policy, extack, validate, depth);
			if (err < 0)
				return err;
		}
		break;

	case NLA_UNSPEC:
		if (validate & NL_VALIDATE_UNSPEC) {
			set_msg_attr_pol(extack, nla, nullptr, "Unsupported attribute");
			return -EINVAL;
		}
		if (attrlen < pt->len)
			goto out_err;
		break;

	default:
		minlen = pt->len ? pt->len : nla_attr_minlen[pt->type];
		if (attrlen < minlen)
			goto out_err;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_NONE:
		break;
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
	case NLA_VALIDATE_MIN:
	case NLA_VALIDATE_MAX:
	case NLA_VALIDATE_RANGE_PTR:
		err = nla_validate_int_range(pt, nla, extack, validate);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_MASK:
		err = nla_validate_mask(pt, nla, extack);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_FUNCTION:
		if (pt->validate) {
			err = pt->validate(nla, extack);
			if (err < 0)
				return err;
		}
		break;
	default:
		break;
	}
	return 0;

out_err:
	set_msg_attr_pol(extack, nla, pt, "Attribute failed policy validation");
	return err;
}

} // namespace

extern "C" void nla_get_range_unsigned(const struct nla_policy *pt,
				       struct netlink_range_validation *range)
{
	range->min = 0;

	switch (pt->type) {
	case NLA_U8:
		range->max = U8_MAX;
		break;
	case NLA_U16:
	case NLA_BE16:
	case NLA_BINARY:
		range->max = U16_MAX;
		break;
	case NLA_U32:
	case NLA_BE32:
		range->max = U32_MAX;
		break;
	case NLA_U64:
	case NLA_MSECS:
		range->max = U64_MAX;
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}

	// The inline bounds share their storage with the range pointer, so
	// they are only read when no pointer is in use.
	WARN_ON_ONCE(pt->validation_type != NLA_VALIDATE_RANGE_PTR && (pt->min < 0 || pt->max < 0));

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
		range->min = (u64)(s64)pt->min;
		range->max = (u64)(s64)pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range;
		break;
	case NLA_VALIDATE_MIN:
		range->min = (u64)(s64)pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = (u64)(s64)pt->max;
		break;
	default:
		break;
	}
}

extern "C" void nla_get_range_signed(const struct nla_policy *pt,
				     struct netlink_range_validation_signed *range)
{
	switch (pt->type) {
	case NLA_S8:
		range->min = -128;
		range->max = 127;
		break;
	case NLA_S16:
		range->min = -32768;
		range->max = 32767;
		break;
	case NLA_S32:
		range->min = -2147483648LL;
		range->max = 2147483647;
		break;
	case NLA_S64:
		range->min = S64_MIN;
		range->max = S64_MAX;
		break;
	default:
		WARN_ON_ONCE(1);
		return;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
		range->min = pt->min;
		range->max = pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range_signed;
		break;
	case NLA_VALIDATE_MIN:
		range->min = pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = pt->max;
		break;
	default:
		break;
	}
}

extern "C" int __nla_validate_parse(const struct nlattr *head, int len, int maxtype,
				    const struct nla_policy *policy, unsigned int validate,
				    struct netlink_ext_ack *extack, struct nlattr **tb,
				    unsigned int depth)
{
	const struct nlattr *nla;
	int rem;

	if (depth >= MAX_POLICY_RECURSION_DEPTH) {
		set_msg(extack, "allowed policy recursion depth exceeded");
		return -EINVAL;
	}

	if (tb)
		memset(tb, 0, sizeof(struct nlattr *) * (maxtype + 1));

	nla_for_each_attr(nla, head, len, rem) {
		u16 type = nla_type(nla);

		if (type == 0 || type > maxtype) {
			if (validate & NL_VALIDATE_MAXTYPE) {
				set_msg_attr_pol(extack, nla, nullptr, "Unknown attribute type");
				return -EINVAL;
			}
			continue;
		}
		if (policy) {
			int err = validate_nla(nla, maxtype, policy, validate, extack, depth);

			if (err < 0)
				return err;
		}
		if (tb)
			tb[index_nospec(type, maxtype + 1)] = (struct nlattr *)nla;
	}

	if (unlikely(rem > 0)) {
		if (__ratelimit(&leftover_rs))
			printk(KERN_WARNING
			       "netlink: %d bytes leftover after parsing attributes in process `%s'.\n",
			       rem, current->comm);
		set_msg(extack, "bytes leftover after parsing attributes");
		if (validate & NL_VALIDATE_TRAILING)
			return -EINVAL;
	}
	return 0;
}

extern "C" int __nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
			   const struct nla_policy *policy, unsigned int validate,
			   struct netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, tb, 0);
}

extern "C" int __nla_validate(const struct nlattr *head, int len, int maxtype,
			      const struct nla_policy *policy, unsigned int validate,
			      struct netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, nullptr, 0);
}

extern "C" int nla_policy_len(const struct nla_policy *p, int n)
{
	int len = 0;

	for (int i = 0; i < n; i++, p++) {
		if (p->len)
			len += nla_total_size(p->len);
		else if (p->type > NLA_TYPE_MAX)
			continue;
		else if (nla_attr_len[p->type])
			len += nla_total_size(nla_attr_len[p->type]);
		else if (nla_attr_minlen[p->type])
			len += nla_total_size(nla_attr_minlen[p->type]);
	}
	return len;
}

extern "C" struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype)
{
	const struct nlattr *nla;
	int rem;

	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return (struct nlattr *)nla;
	return nullptr;
}

extern "C" ssize_t nla_strscpy(char *dst, const struct nlattr *nla, size_t dstsize)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);
	size_t len;
	ssize_t ret;

	if (dstsize == 0 || WARN_ON_ONCE(dstsize > U16_MAX))
		return -E2BIG;

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;

	if (srclen >= dstsize) {
		len = dstsize - 1;
		ret = -E2BIG;
	} else {
		len = srclen;
		ret = len;
	}

	memcpy(dst, src, len);
	// Zero the rest so that no stale bytes reach whoever copies dst on.
	memset(dst + len, 0, dstsize - len);
	return ret;
}

extern "C" char *nla_strdup(const struct nlattr *nla, gfp_t flags)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;

	char *dst = (char *)kmalloc(srclen + 1, flags);
	if (dst) {
		memcpy(dst, src, srclen);
		dst[srclen] = '\0';
	}
	return dst;
}

extern "C" int nla_memcpy(void *dest, const struct nlattr *src, int count)
{
	if (count <= 0)
		return 0;

	int minlen = min_t(int, count, nla_len(src));

	memcpy(dest, nla_data(src), minlen);
	if (count > minlen)
		memset((char *)dest + minlen, 0, count - minlen);
	return minlen;
}

extern "C" int nla_memcmp(const struct nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;

	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

extern "C" int nla_strcmp(const struct nlattr *nla, const char *str)
{
	int len = strlen(str);
	const char *buf = (const char *)nla_data(nla);
	int attrlen = nla_len(nla);

	while (attrlen > 0 && buf[attrlen - 1] == '\0')
		attrlen--;

	int d = attrlen - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, len);
	return d;
}

extern "C" struct nlattr *__nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	struct nlattr *nla = (struct nlattr *)skb_put(skb, nla_total_size(attrlen));

	nla->nla_type = (u16)attrtype;
	nla->nla_len = (u16)nla_attr_size(attrlen);
	// Padding is zeroed here; the payload is the caller's to fill.
	memset((char *)nla + nla_attr_size(attrlen), 0, nla_padlen(attrlen));
	return nla;
}

// On x86-64 unaligned 64-bit access is cheap, so no pad attribute is ever
// inserted before a 64-bit payload and padattr is unused.
extern "C" struct nlattr *__nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen,
					      int padattr)
{
	(void)padattr;
	return __nla_reserve(skb, attrtype, attrlen);
}

extern "C" void *__nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	void *start = skb_put(skb, NLA_ALIGN(attrlen));

	memset(start, 0, NLA_ALIGN(attrlen));
	return start;
}

extern "C" void __nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	struct nlattr *nla = __nla_reserve(skb, attrtype, attrlen);

	memcpy(nla_data(nla), data, attrlen);
}

extern "C" void __nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data,
				int padattr)
{
	struct nlattr *nla = __nla_reserve_64bit(skb, attrtype, attrlen, padattr);

	memcpy(nla_data(nla), data, attrlen);
}

extern "C" void __nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	void *start = __nla_reserve_nohdr(skb, attrlen);

	memcpy(start, data, attrlen);
}

namespace {
// A negative length would pass a signed room check and then wrap inside
// skb_put; it is treated as not fitting.
inline bool room_for(const struct sk_buff *skb, int attrlen, int need)
{
	return attrlen >= 0 && need <= skb_tailroom(skb);
}
} // namespace

extern "C" struct nlattr *nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	if (unlikely(!room_for(skb, attrlen, nla_total_size(attrlen))))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}

extern "C" struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen,
					    int padattr)
{
	if (unlikely(!room_for(skb, attrlen, nla_total_size(attrlen))))
		return nullptr;
	return __nla_reserve_64bit(skb, attrtype, attrlen, padattr);
}

extern "C" void *nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	if (unlikely(!room_for(skb, attrlen, NLA_ALIGN(attrlen))))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}

extern "C" int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (unlikely(!room_for(skb, attrlen, nla_total_size(attrlen))))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}

extern "C" int nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data,
			     int padattr)
{
	if (unlikely(!room_for(skb, attrlen, nla_total_size(attrlen))))
		return -EMSGSIZE;
	__nla_put_64bit(skb, attrtype, attrlen, data, padattr);
	return 0;
}

extern "C" int nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(!room_for(skb, attrlen, NLA_ALIGN(attrlen))))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}

extern "C" int nla_append(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(!room_for(skb, attrlen, NLA_ALIGN(attrlen))))
		return -EMSGSIZE;
	memcpy(skb_put(skb, attrlen), data, attrlen);
	return 0;
}
