// Interpreter for compiled ASN.1 grammars over BER/DER data.  It keeps all
// state on the caller's stack, allocates nothing and takes no locks, so it
// may run in any context its actions allow.

#include <orvek/asn1_decoder.h>
#include <orvek/errno.h>
#include <orvek/printk.h>

// Instruction lengths (opcode plus operands); 0 marks a reserved opcode.
constinit const unsigned char asn1_op_lengths[ASN1_OP__NR] = {
	2, 2, 3, 3, 3, 3, 0, 0,
	1, 1, 2, 2, 0, 0, 0, 0,
	0, 2, 0, 3, 0, 3, 0, 0,
	1, 1, 2, 2, 1, 1, 2, 2,
	1, 1, 2, 2, 2, 2, 3, 3,
	1,
};

namespace {

// Opcode bits of the tag-matching opcodes.
constexpr unsigned char OP_MATCHES_TAG_LAST = ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP;
constexpr unsigned char OP_SKIP = 0x01;
constexpr unsigned char OP_ACT = 0x02;
constexpr unsigned char OP_JUMP = 0x04;
constexpr unsigned char OP_ANY = 0x08;
constexpr unsigned char OP_COND = 0x10;
// Opcode bits of the end opcodes.
constexpr unsigned char OP_END = 0x20;
constexpr unsigned char OP_END_SET = 0x01;
constexpr unsigned char OP_END_OF = 0x02;
constexpr unsigned char OP_END_ACT = 0x04;

constexpr unsigned char CONS_BIT = ASN1_CONS << 5;

constexpr unsigned FLAG_INDEFINITE_LENGTH = 0x01;
constexpr unsigned FLAG_MATCHED = 0x02;
constexpr unsigned FLAG_LAST_MATCHED = 0x04;
constexpr unsigned FLAG_CONS = 0x20; // same bit as in the identifier byte

constexpr int NR_JUMP_STACK = 10;
constexpr int NR_CONS_STACK = 10;

// Finds the end of the element of indefinite length whose contents start at
// dp.  On success *len is the distance from dp to just past the matching
// end-of-contents octets; nothing outside data[0, datalen) is read.
int asn1_find_indefinite_length(const unsigned char *data, size_t datalen, size_t dp,
				size_t *len, const char **errmsg)
{
	const size_t start = dp;
	unsigned indef_level = 1;

	for (;;) {
		if (datalen - dp < 2) {
			if (datalen == dp) {
				*errmsg = "Missing EOC in indefinite len cons";
				return -EBADMSG;
			}
			goto data_overrun;
		}

		unsigned char tag = data[dp++];
		if (tag == ASN1_EOC) {
			if (data[dp++] != 0) {
				*errmsg = "Invalid length EOC";
				return -EBADMSG;
			}
			if (--indef_level == 0) {
				*len = dp - start;
				return 0;
			}
			continue;
		}

		if ((tag & 0x1f) == ASN1_LONG_TAG) {
			unsigned char tmp;
			do {
				if (datalen - dp < 2)
					goto data_overrun;
				tmp = data[dp++];
			} while (tmp & 0x80);
		}

		// At least one byte is left here: two were checked before the
		// identifier or before the last tag byte.
		size_t l = data[dp++];
		if (l == ASN1_INDEFINITE_LENGTH) {
			if (!(tag & CONS_BIT)) {
				*errmsg = "Indefinite len primitive not permitted";
				return -EBADMSG;
			}
			indef_level++;
			continue;
		}
		if (l > 0x7f) {
			size_t n = l - 0x80;
			if (n > sizeof(unsigned long) - 1) {
				*errmsg = "Unsupported length";
				return -EBADMSG;
			}
			if (n > datalen - dp)
				goto data_overrun;
			l = 0;
			for (; n > 0; n--)
				l = (l << 8) | data[dp++];
		}
		if (l > datalen - dp)
			goto data_overrun;
		dp += l;
	}

data_overrun:
	*errmsg = "Data overrun error";
	return -EBADMSG;
}

static_assert((OP_END | OP_END_SET | OP_END_OF | OP_END_ACT) == ASN1_OP_END_SET_OF_ACT);
static_assert((OP_JUMP | OP_SKIP | OP_COND) == ASN1_OP_COND_MATCH_JUMP_OR_SKIP);
static_assert((OP_ANY | OP_ACT | OP_COND) == ASN1_OP_COND_MATCH_ANY_ACT);

} // namespace

int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context,
		     const unsigned char *data, size_t datalen)
{
	const unsigned char *machine = decoder->machine;
	const asn1_action_t *actions = decoder->actions;
	const size_t machlen = decoder->machlen;
	const char *errmsg;
	size_t pc = 0, dp = 0, tdp = 0, len = 0;
	int ret;

	unsigned char flags = 0, tag = 0, optag = 0, hdr = 0;
	unsigned char jump_stack[NR_JUMP_STACK];
	int jsp = 0;
	u16 cons_dp_stack[NR_CONS_STACK];
	unsigned char cons_hdrlen_stack[NR_CONS_STACK];
	u16 cons_datalen_stack[NR_CONS_STACK];
	int csp = 0;

	// Every position, including the saved ones, must fit in 16 bits.
	if (datalen > 65535)
		return -EMSGSIZE;

next_op:
	if (unlikely(pc >= machlen))
		goto machine_overrun_error;
	{
		const unsigned char op = machine[pc];
		const size_t oplen = op < ASN1_OP__NR ? asn1_op_lengths[op] : 0;

		// A reserved opcode has no length, so none of its operand bytes
		// are known to lie inside the machine: reject it before any of
		// them is read.
		if (oplen == 0) {
			pr_err("ASN.1 decoder error: Found reserved opcode (%u) pc=%zu\n", op, pc);
			return -EBADMSG;
		}
		if (unlikely(pc + oplen > machlen))
			goto machine_overrun_error;

		if (op <= OP_MATCHES_TAG_LAST) {
			if (((op & OP_COND) && (flags & FLAG_MATCHED)) ||
			    ((op & OP_SKIP) && dp == datalen)) {
				flags &= ~FLAG_LAST_MATCHED;
				pc += oplen;
				goto next_op;
			}

			flags = 0;
			hdr = 2;

			if (datalen - dp < 2)
				goto data_overrun_error;
			tag = data[dp++];
			if (unlikely((tag & 0x1f) == ASN1_LONG_TAG))
				goto long_tag_not_supported;

			if (op & OP_ANY) {
				flags |= FLAG_MATCHED;
			} else {
				optag = machine[pc + 1];
				flags |= optag & FLAG_CONS;
				// A constructed operand also accepts the primitive
				// form; a primitive one accepts only itself.
				unsigned char tmp = optag ^ tag;
				tmp &= ~(optag & CONS_BIT);
				if (tmp != 0) {
					if (op & OP_SKIP) {
						pc += oplen;
						dp--;
						goto next_op;
					}
					goto tag_mismatch;
				}
				flags |= FLAG_MATCHED;
			}

			len = data[dp++];
			if (len > 0x7f) {
				if (unlikely(len == ASN1_INDEFINITE_LENGTH)) {
					if (unlikely(!(tag & CONS_BIT)))
						goto indefinite_len_primitive;
					flags |= FLAG_INDEFINITE_LENGTH;
					if (unlikely(2 > datalen - dp))
						goto data_overrun_error;
				} else {
					size_t n = len - 0x80;
					if (unlikely(n > 2))
						goto length_too_long;
					if (unlikely(n > datalen - dp))
						goto data_overrun_error;
					hdr += n;
					for (len = 0; n > 0; n--)
						len = (len << 8) | data[dp++];
					if (unlikely(len > datalen - dp))
						goto data_overrun_error;
				}
			} else if (unlikely(len > datalen - dp)) {
				goto data_overrun_error;
			}

			if (flags & FLAG_CONS) {
				if (unlikely(csp >= NR_CONS_STACK))
					goto cons_stack_overflow;
				cons_dp_stack[csp] = dp;
				cons_hdrlen_stack[csp] = hdr;
				if (!(flags & FLAG_INDEFINITE_LENGTH)) {
					cons_datalen_stack[csp] = datalen;
					datalen = dp + len;
				} else {
					cons_datalen_stack[csp] = 0;
				}
				csp++;
			}

			tdp = dp;
		}

		switch (op) {
		case ASN1_OP_MATCH:
		case ASN1_OP_MATCH_OR_SKIP:
		case ASN1_OP_MATCH_ACT:
		case ASN1_OP_MATCH_ACT_OR_SKIP:
		case ASN1_OP_MATCH_ANY:
		case ASN1_OP_MATCH_ANY_OR_SKIP:
		case ASN1_OP_MATCH_ANY_ACT:
		case ASN1_OP_MATCH_ANY_ACT_OR_SKIP:
		case ASN1_OP_COND_MATCH_OR_SKIP:
		case ASN1_OP_COND_MATCH_ACT_OR_SKIP:
		case ASN1_OP_COND_MATCH_ANY:
		case ASN1_OP_COND_MATCH_ANY_OR_SKIP:
		case ASN1_OP_COND_MATCH_ANY_ACT:
		case ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP:
			if (!(flags & FLAG_CONS) && (flags & FLAG_INDEFINITE_LENGTH)) {
				ret = asn1_find_indefinite_length(data, datalen, dp, &len, &errmsg);
				if (ret < 0)
					goto error;
			}

			if (op & OP_ACT) {
				unsigned char act = (op & OP_ANY) ? machine[pc + 1] : machine[pc + 2];
				size_t vlen = len;
				// A constructed element of indefinite length has no
				// length byte to pass: the action gets its contents up
				// to (not including) the end-of-contents octets, so it
				// never sees a length beyond the data.
				if ((flags & FLAG_CONS) && (flags & FLAG_INDEFINITE_LENGTH)) {
					ret = asn1_find_indefinite_length(data, datalen, dp, &vlen,
									  &errmsg);
					if (ret < 0)
						goto error;
					vlen -= 2;
				}
				ret = actions[act](context, hdr, tag, data + dp, vlen);
				if (ret < 0)
					return ret;
			}

			if (!(flags & FLAG_CONS))
				dp += len;
			pc += oplen;
			goto next_op;

		case ASN1_OP_MATCH_JUMP:
		case ASN1_OP_MATCH_JUMP_OR_SKIP:
		case ASN1_OP_COND_MATCH_JUMP_OR_SKIP:
			if (unlikely(jsp == NR_JUMP_STACK))
				goto jump_stack_overflow;
			jump_stack[jsp++] = (unsigned char)(pc + oplen);
			pc = machine[pc + 2];
			goto next_op;

		case ASN1_OP_COND_FAIL:
			if (unlikely(!(flags & FLAG_MATCHED)))
				goto tag_mismatch;
			pc += oplen;
			goto next_op;

		case ASN1_OP_COMPLETE:
			if (unlikely(jsp != 0 || csp != 0)) {
				pr_err("ASN.1 decoder error: Stacks not empty at completion (%u, %u)\n",
				       jsp, csp);
				return -EBADMSG;
			}
			return 0;

		case ASN1_OP_END_SET:
		case ASN1_OP_END_SET_ACT:
			if (unlikely(!(flags & FLAG_MATCHED)))
				goto tag_mismatch;
			[[fallthrough]];
		case ASN1_OP_END_SEQ:
		case ASN1_OP_END_SET_OF:
		case ASN1_OP_END_SEQ_OF:
		case ASN1_OP_END_SEQ_ACT:
		case ASN1_OP_END_SET_OF_ACT:
		case ASN1_OP_END_SEQ_OF_ACT: {
			if (unlikely(csp <= 0))
				goto cons_stack_underflow;
			const int top = csp - 1;
			tdp = cons_dp_stack[top];
			hdr = cons_hdrlen_stack[top];
			const size_t saved_datalen = cons_datalen_stack[top];

			if (saved_datalen == 0) {
				if (datalen - dp < 2)
					goto data_overrun_error;
				if (data[dp] != 0) {
					if (op & OP_END_OF) {
						pc = machine[pc + 1];
						goto next_op;
					}
					goto missing_eoc;
				}
				if (data[dp + 1] != 0)
					goto invalid_eoc;
				len = dp - tdp;
				dp += 2;
			} else {
				if (dp < datalen && (op & OP_END_OF)) {
					pc = machine[pc + 1];
					goto next_op;
				}
				if (dp != datalen)
					goto cons_length_error;
				len = dp - tdp;
				datalen = saved_datalen;
			}

			if (op & OP_END_ACT) {
				unsigned char act = (op & OP_END_OF) ? machine[pc + 2] : machine[pc + 1];
				ret = actions[act](context, hdr, 0, data + tdp, len);
				if (ret < 0)
					return ret;
			}
			csp--;
			pc += oplen;
			goto next_op;
		}

		case ASN1_OP_MAYBE_ACT:
			if (!(flags & FLAG_LAST_MATCHED)) {
				pc += oplen;
				goto next_op;
			}
			[[fallthrough]];
		case ASN1_OP_ACT:
			ret = actions[machine[pc + 1]](context, hdr, tag, data + tdp, len);
			if (ret < 0)
				return ret;
			pc += oplen;
			goto next_op;

		case ASN1_OP_RETURN:
			if (unlikely(jsp <= 0))
				goto jump_stack_underflow;
			pc = jump_stack[--jsp];
			flags |= FLAG_MATCHED | FLAG_LAST_MATCHED;
			goto next_op;

		default:
			pr_err("ASN.1 decoder error: Found reserved opcode (%u) pc=%zu\n", op, pc);
			return -EBADMSG;
		}
	}


machine_overrun_error:
	errmsg = "Machine overrun error";
	goto error;
data_overrun_error:
	errmsg = "Data overrun error";
	goto error;
long_tag_not_supported:
	errmsg = "Long tag not supported";
	goto error;
tag_mismatch:
	errmsg = "Unexpected tag";
	goto error;
length_too_long:
	errmsg = "Unsupported length";
	goto error;
indefinite_len_primitive:
	errmsg = "Indefinite len primitive not permitted";
	goto error;
cons_stack_overflow:
	errmsg = "Cons stack overflow";
	goto error;
cons_stack_underflow:
	errmsg = "Cons stack underflow";
	goto error;
cons_length_error:
	errmsg = "Cons length error";
	goto error;
missing_eoc:
	errmsg = "Missing EOC in indefinite len cons";
	goto error;
invalid_eoc:
	errmsg = "Invalid length EOC";
	goto error;
jump_stack_overflow:
	errmsg = "Jump stack overflow";
	goto error;
jump_stack_underflow:
	errmsg = "Jump stack underflow";
	goto error;
error:
	(void)errmsg;
	(void)optag;
	return -EBADMSG;
}
