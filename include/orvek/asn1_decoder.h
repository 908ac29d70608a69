#pragma once

#include <orvek/asn1.h>
#include <orvek/asn1_ber_bytecode.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
extern const unsigned char asn1_op_lengths[ASN1_OP__NR];

// Runs decoder's machine over datalen bytes (at most 65535) at data.
// Returns 0, -EMSGSIZE, -EBADMSG or the first negative action result.
int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context,
		     const unsigned char *data, size_t datalen);
__END_DECLS
