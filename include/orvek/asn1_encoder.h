#pragma once

#include <orvek/asn1.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

// Each routine writes one DER element at data, never past end_data, and
// returns the position after it or an error pointer (-EINVAL).  An error
// pointer passed as data comes back unchanged, so calls can be chained and
// only the last result tested.

__BEGIN_DECLS
unsigned char *asn1_encode_integer(unsigned char *data, const unsigned char *end_data,
				   s64 integer);
unsigned char *asn1_encode_oid(unsigned char *data, const unsigned char *end_data,
			       const u32 oid[], int oid_len);
unsigned char *asn1_encode_tag(unsigned char *data, const unsigned char *end_data,
			       u32 tag, const unsigned char *string, int len);
unsigned char *asn1_encode_octet_string(unsigned char *data, const unsigned char *end_data,
					const unsigned char *string, u32 len);
unsigned char *asn1_encode_sequence(unsigned char *data, const unsigned char *end_data,
				    const unsigned char *seq, int len);
unsigned char *asn1_encode_boolean(unsigned char *data, const unsigned char *end_data,
				   bool val);
__END_DECLS
