// Fuzz target for the ASN.1 decoder and the OID registry.  The first input
// byte picks a fixed grammar (or, when odd, makes the next bytes a machine of
// their own); the rest is the data.  Actions check that every value they are
// handed lies inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/asn1_decoder.h>
#include <orvek/errno.h>
#include <orvek/oid_registry.h>

namespace {

struct span {
	const unsigned char *data;
	size_t len;
};

template <int N> int check(void *ctx, size_t hdrlen, unsigned char, const void *value, size_t vlen)
{
	const span *s = static_cast<const span *>(ctx);
	const auto *v = static_cast<const unsigned char *>(value);
	// hdrlen is 0 for an ACT before any element was read.
	if (hdrlen > 4 || v < s->data || vlen > s->len ||
	    (size_t)(v - s->data) > s->len - vlen)
		abort();
	volatile unsigned char sink = 0;
	for (size_t i = 0; i < vlen; i++)
		sink = sink + v[i];
	if (vlen && look_up_OID(v, vlen) > OID__NR)
		abort();
	return N == 7 ? -ENOKEY : 0;
}

constexpr asn1_action_t actions[256] = {
#define A8 check<0>, check<1>, check<2>, check<3>, check<4>, check<5>, check<6>, check<7>
#define A64 A8, A8, A8, A8, A8, A8, A8, A8
	A64, A64, A64, A64
#undef A64
#undef A8
};

// A certificate-like grammar: optional tagged version, CHOICE, SET OF,
// nested sub-grammars, any-tag elements.
const unsigned char grammar[] = {
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, 32,
	ASN1_OP_MATCH_ACT, 0x02, 1,
	ASN1_OP_MATCH_JUMP, 0x30, 38,
	ASN1_OP_MATCH_ACT_OR_SKIP, 0x0c, 4,
	ASN1_OP_COND_MATCH_ACT_OR_SKIP, 0x13, 4,
	ASN1_OP_COND_FAIL,
	ASN1_OP_MATCH_ACT_OR_SKIP, 0x01, 5,
	ASN1_OP_MATCH_ACT, 0x31, 2,
	ASN1_OP_MATCH_ANY_ACT, 6,
	ASN1_OP_END_SET_OF_ACT, 24, 3,
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
	ASN1_OP_COMPLETE,
	ASN1_OP_MATCH_ACT, 0x02, 0,
	ASN1_OP_END_SEQ_ACT, 2,
	ASN1_OP_RETURN,
	ASN1_OP_MATCH_ACT, 0x06, 2,
	ASN1_OP_MATCH_ANY_OR_SKIP,
	ASN1_OP_END_SEQ_ACT, 3,
	ASN1_OP_MAYBE_ACT, 1,
	ASN1_OP_RETURN,
};

// A repeat opcode (END_SET_OF and the like) goes back to its target while
// data is left, without looking at whether the loop consumed any: a compiled
// grammar always starts the loop with a required element, so each round
// reads at least an identifier and a length.  A machine of the fuzzer's own
// whose loop may consume nothing spins for ever, as it would in the kernel,
// so such machines are not run.  Jumps push a return address only after
// reading an element, and every other opcode moves pc forward, so with this
// rule every machine that is run ends.  Any byte may be reached as an
// opcode, so every offset is checked.
bool loops_make_progress(const std::vector<unsigned char> &m)
{
	for (size_t i = 0; i + 1 < m.size(); i++) {
		switch (m[i]) {
		case ASN1_OP_END_SEQ_OF:
		case ASN1_OP_END_SET_OF:
		case ASN1_OP_END_SEQ_OF_ACT:
		case ASN1_OP_END_SET_OF_ACT:
			break;
		default:
			continue;
		}
		const size_t target = m[i + 1];
		if (target > i)
			continue;
		switch (m[target]) {
		case ASN1_OP_MATCH:
		case ASN1_OP_MATCH_ACT:
		case ASN1_OP_MATCH_JUMP:
		case ASN1_OP_MATCH_ANY:
		case ASN1_OP_MATCH_ANY_ACT:
			continue;
		default:
			return false;
		}
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
	if (size < 1)
		return 0;
	const unsigned char sel = in[0];
	in++, size--;

	// Machine and data in buffers of their exact size, so that any read
	// past either end is caught.
	std::vector<unsigned char> machine;
	if (sel & 1) {
		size_t mlen = size ? in[0] % 64 : 0;
		if (size)
			in++, size--;
		if (mlen > size)
			mlen = size;
		machine.assign(in, in + mlen);
		in += mlen, size -= mlen;
		if (!loops_make_progress(machine))
			return -1; // kept out of the corpus
	} else {
		machine.assign(grammar, grammar + sizeof(grammar));
	}
	std::vector<unsigned char> data(in, in + size);
	span s = {data.data(), data.size()};
	const asn1_decoder dec = {machine.data(), machine.size(), actions};
	host::printk_clear();
	int ret = asn1_ber_decoder(&dec, &s, data.data(), data.size());
	if (ret != 0 && ret != -EBADMSG && ret != -ENOKEY)
		abort();

	char buf[64];
	(void)sprint_oid(data.data(), data.size(), buf, sizeof(buf));
	enum OID oid;
	(void)parse_OID(data.data(), data.size(), &oid);
	return 0;
}
