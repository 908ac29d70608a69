// libFuzzer target for the attribute validator. The first input byte picks
// the validation flags, the second a policy; the rest is the attribute
// stream, parsed from an exactly sized heap copy so that ASan sees any read
// outside it. Every accepted attribute is then read back through the
// helpers, which must stay inside its payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/netlink.h>
#include <orvek/slab.h>
#include <orvek/string.h>

namespace {

int odd_value_rejected(const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	u8 v;
	memcpy(&v, nla_data(nla), 1);
	(void)extack;
	return (v & 1) ? -EINVAL : 0;
}

const netlink_range_validation urange = {3, 1000};
const netlink_range_validation_signed srange = {-1000, 3};

constexpr int MAXT = 24;
nla_policy policies[2][MAXT + 1];
nla_policy inner[MAXT + 1];

void init_policies()
{
	static bool done;
	if (done)
		return;
	done = true;
	// One entry per type code, then the validation kinds on top.
	for (int i = 1; i <= MAXT; i++) {
		nla_policy &p = policies[0][i];
		p.type = (u8)((i - 1) % (NLA_TYPE_MAX + 1));
		switch (p.type) {
		case NLA_NESTED:
		case NLA_NESTED_ARRAY:
			p.len = MAXT;
			p.nested_policy = inner;
			break;
		case NLA_BITFIELD32:
			p.bitfield32_valid = 0x0f;
			break;
		case NLA_REJECT:
			p.reject_message = i & 1 ? "rejected" : nullptr;
			break;
		case NLA_STRING:
		case NLA_NUL_STRING:
			p.len = 6;
			break;
		case NLA_BINARY:
			p.validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG;
			p.min = 1;
			p.max = 12;
			break;
		case NLA_U8:
			p.validation_type = NLA_VALIDATE_FUNCTION;
			p.validate = odd_value_rejected;
			break;
		case NLA_U16:
			p.validation_type = NLA_VALIDATE_RANGE;
			p.min = 2;
			p.max = 300;
			break;
		case NLA_U32:
			p.validation_type = NLA_VALIDATE_MASK;
			p.mask = 0xff00ff;
			break;
		case NLA_U64:
		case NLA_BE16:
			p.validation_type = NLA_VALIDATE_RANGE_PTR;
			p.range = &urange;
			break;
		case NLA_S32:
			p.validation_type = NLA_VALIDATE_RANGE_PTR;
			p.range_signed = &srange;
			break;
		case NLA_S16:
			p.validation_type = NLA_VALIDATE_MIN;
			p.min = -7;
			break;
		case NLA_BE32:
			p.validation_type = NLA_VALIDATE_MASK;
			p.mask = 0xf;
			break;
		default:
			break;
		}
	}
	memcpy(inner, policies[0], sizeof(inner));
	memcpy(policies[1], policies[0], sizeof(inner));
	policies[1][0].strict_start_type = 9;
}

// Reads every accepted attribute back; none may reach past its payload.
void read_back(struct nlattr **tb)
{
	char buf[16];
	u8 raw[32];
	for (int i = 1; i <= MAXT; i++) {
		if (!tb[i])
			continue;
		nla_strscpy(buf, tb[i], sizeof(buf));
		nla_memcpy(raw, tb[i], sizeof(raw));
		nla_memcmp(tb[i], raw, 4);
		if (memchr(buf, 0, sizeof(buf)))
			nla_strcmp(tb[i], buf);
		char *d = nla_strdup(tb[i], GFP_KERNEL);
		kfree(d);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 65535)
		return 0;
	init_policies();
	unsigned flags = data[0] & 31;
	const nla_policy *pol = policies[data[1] & 1];
	int len = (int)(size - 2);
	u8 *copy = (u8 *)malloc(len ? len : 1);
	if (len)
		memcpy(copy, data + 2, len);

	struct nlattr *tb[MAXT + 1];
	struct netlink_ext_ack ext = {};
	const struct nlattr *head = (const struct nlattr *)copy;
	int err = __nla_parse(tb, MAXT, head, len, pol, flags, (data[1] & 2) ? nullptr : &ext);
	if (err > 0)
		abort();
	if (err == 0)
		read_back(tb);
	// A bad attribute, when named, lies inside the stream.
	if (ext.bad_attr && ((const u8 *)ext.bad_attr < copy || (const u8 *)ext.bad_attr + 4 > copy + len))
		abort();
	__nla_validate(head, len, MAXT, pol, flags ^ 31, nullptr);
	nla_find(head, len, data[1] >> 2);
	free(copy);
	return 0;
}
