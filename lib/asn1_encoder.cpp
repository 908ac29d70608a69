// DER element writers.  Each writes one element into the caller's buffer
// and never past end_data; they are stateless and allocate nothing.

#include <orvek/asn1_encoder.h>
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/string.h>

namespace {

constexpr unsigned char TAG_INT = (ASN1_UNIV << 6) | (ASN1_PRIM << 5) | ASN1_INT;
constexpr unsigned char TAG_OID = (ASN1_UNIV << 6) | (ASN1_PRIM << 5) | ASN1_OID;
constexpr unsigned char TAG_OTS = (ASN1_UNIV << 6) | (ASN1_PRIM << 5) | ASN1_OTS;
constexpr unsigned char TAG_BOOL = (ASN1_UNIV << 6) | (ASN1_PRIM << 5) | ASN1_BOOL;
constexpr unsigned char TAG_SEQ = (ASN1_UNIV << 6) | (ASN1_CONS << 5) | ASN1_SEQ;
constexpr unsigned char TAG_CONT_CONS = (ASN1_CONT << 6) | (ASN1_CONS << 5);

// The space left is an int; a buffer end before the write position is
// simply no space at all.
int space_left(const unsigned char *data, const unsigned char *end_data)
{
	long n = end_data - data;
	if (n < 0)
		return -1;
	return n > INT_MAX ? INT_MAX : (int)n;
}

// Writes the length of an element.  A negative len writes the one-byte
// placeholder 0x00.  Nothing is written unless the whole form fits.
int asn1_encode_length(unsigned char **data, int *data_len, long len)
{
	unsigned char *d = *data;

	if (*data_len < 1)
		return -EINVAL;
	if (len < 0) {
		*d++ = 0;
		(*data_len)--;
	} else if (len <= 0x7f) {
		*d++ = (unsigned char)len;
		(*data_len)--;
	} else {
		if (*data_len < 2)
			return -EINVAL;
		if (len <= 0xff) {
			*d++ = 0x81;
			*d++ = (unsigned char)len;
			*data_len -= 2;
		} else {
			if (*data_len < 3)
				return -EINVAL;
			if (len <= 0xffff) {
				*d++ = 0x82;
				*d++ = (unsigned char)(len >> 8);
				*d++ = (unsigned char)len;
				*data_len -= 3;
			} else {
				if (WARN(len > 0xffffff, "ASN.1 length can't be > 0xffffff"))
					return -EINVAL;
				if (*data_len < 4)
					return -EINVAL;
				*d++ = 0x83;
				*d++ = (unsigned char)(len >> 16);
				*d++ = (unsigned char)(len >> 8);
				*d++ = (unsigned char)len;
				*data_len -= 4;
			}
		}
	}
	*data = d;
	return 0;
}

// One OID component in base 128, most significant group first.
int asn1_encode_oid_digit(unsigned char **_data, int *data_len, u32 oid)
{
	unsigned char *data = *_data;
	int start = 7 + 7 + 7 + 7;

	if (*data_len < 1)
		return -EINVAL;
	if (oid == 0) {
		*data++ = 0;
		(*data_len)--;
		*_data = data;
		return 0;
	}
	while ((oid >> start) == 0)
		start -= 7;
	while (start > 0 && *data_len > 0) {
		*data++ = (unsigned char)(((oid >> start) & 0x7f) | 0x80);
		(*data_len)--;
		start -= 7;
	}
	if (*data_len <= 0)
		return -EINVAL;
	*data++ = (unsigned char)(oid & 0x7f);
	(*data_len)--;
	*_data = data;
	return 0;
}

// Writes identifier, length and len bytes of contents; a NULL contents
// pointer writes the header only (a placeholder when len is negative).
unsigned char *encode_constructed(unsigned char *data, const unsigned char *end_data,
				  unsigned char id, const unsigned char *contents, int len)
{
	int data_len = space_left(data, end_data);
	int ret;

	// Contents of negative length would be a huge copy.
	if (contents && len < 0)
		return (unsigned char *)ERR_PTR(-EINVAL);
	if (data_len < 2)
		return (unsigned char *)ERR_PTR(-EINVAL);
	*data++ = id;
	data_len--;
	ret = asn1_encode_length(&data, &data_len, len);
	if (ret < 0)
		return (unsigned char *)ERR_PTR(ret);
	if (!contents)
		return data;
	if (data_len < len)
		return (unsigned char *)ERR_PTR(-EINVAL);
	memcpy(data, contents, len);
	return data + len;
}

} // namespace

unsigned char *asn1_encode_integer(unsigned char *data, const unsigned char *end_data,
				   s64 integer)
{
	if (WARN(integer < 0, "BUG: integer encode only supports positive integers"))
		return (unsigned char *)ERR_PTR(-EINVAL);
	if (IS_ERR(data))
		return data;

	int data_len = space_left(data, end_data);
	unsigned char *d = &data[2];
	bool found = false;

	// Identifier, length and at least one value byte.
	if (data_len < 3)
		return (unsigned char *)ERR_PTR(-EINVAL);
	data_len -= 2;
	data[0] = TAG_INT;
	if (integer == 0) {
		*d++ = 0;
		goto out;
	}
	for (int i = sizeof(integer); i > 0; i--) {
		unsigned char byte = (unsigned char)((u64)integer >> (8 * (i - 1)));

		if (!found && byte == 0)
			continue;
		// A positive value whose first byte has bit 7 set would read
		// back as negative: a zero byte goes in front.
		if (!found && (byte & 0x80)) {
			if (data_len == 0)
				return (unsigned char *)ERR_PTR(-EINVAL);
			*d++ = 0;
			data_len--;
		}
		found = true;
		if (data_len == 0)
			return (unsigned char *)ERR_PTR(-EINVAL);
		*d++ = byte;
		data_len--;
	}
out:
	data[1] = (unsigned char)(d - data - 2);
	return d;
}

unsigned char *asn1_encode_oid(unsigned char *data, const unsigned char *end_data,
			       const u32 oid[], int oid_len)
{
	if (WARN(oid_len < 2, "OID must have at least two elements"))
		return (unsigned char *)ERR_PTR(-EINVAL);
	if (WARN(oid_len > 32, "OID is too large"))
		return (unsigned char *)ERR_PTR(-EINVAL);
	if (IS_ERR(data))
		return data;

	// The first two arcs share one byte and the length is one byte: an
	// identifier outside those limits could not be read back as written.
	const u64 first = (u64)oid[0] * 40 + oid[1];
	if (first > 0x7f || (oid[0] < 2 && oid[1] >= 40))
		return (unsigned char *)ERR_PTR(-EINVAL);

	int data_len = space_left(data, end_data);
	if (data_len < 3)
		return (unsigned char *)ERR_PTR(-EINVAL);
	data[0] = TAG_OID;
	unsigned char *d = &data[2];
	*d++ = (unsigned char)first;
	data_len -= 3;
	for (int i = 2; i < oid_len; i++) {
		int ret = asn1_encode_oid_digit(&d, &data_len, oid[i]);
		if (ret < 0)
			return (unsigned char *)ERR_PTR(ret);
	}
	if (d - data - 2 > 0x7f)
		return (unsigned char *)ERR_PTR(-EINVAL);
	data[1] = (unsigned char)(d - data - 2);
	return d;
}

unsigned char *asn1_encode_tag(unsigned char *data, const unsigned char *end_data,
			       u32 tag, const unsigned char *string, int len)
{
	if (WARN(tag > 30, "ASN.1 tag can't be > 30"))
		return (unsigned char *)ERR_PTR(-EINVAL);
	if (IS_ERR(data))
		return data;

	const unsigned char id = TAG_CONT_CONS | (unsigned char)tag;
	if (!string && len > 0) {
		// Rewrites the placeholder header in the two bytes before data.
		if (WARN(len > 127, "BUG: recode tag is too big (>127)"))
			return (unsigned char *)ERR_PTR(-EINVAL);
		data[-2] = id;
		data[-1] = (unsigned char)len;
		return data;
	}
	return encode_constructed(data, end_data, id, string, len);
}

unsigned char *asn1_encode_octet_string(unsigned char *data, const unsigned char *end_data,
					const unsigned char *string, u32 len)
{
	if (IS_ERR(data))
		return data;

	int data_len = space_left(data, end_data);
	if (data_len < 2)
		return (unsigned char *)ERR_PTR(-EINVAL);
	*data++ = TAG_OTS;
	data_len--;
	int ret = asn1_encode_length(&data, &data_len, (long)len);
	if (ret < 0)
		return (unsigned char *)ERR_PTR(ret);
	if ((u32)data_len < len)
		return (unsigned char *)ERR_PTR(-EINVAL);
	memcpy(data, string, len);
	return data + len;
}

unsigned char *asn1_encode_sequence(unsigned char *data, const unsigned char *end_data,
				    const unsigned char *seq, int len)
{
	if (IS_ERR(data))
		return data;

	if (!seq && len >= 0) {
		// Rewrites the placeholder header in the two bytes before data.
		if (WARN(len > 127, "BUG: recode sequence is too big (>127)"))
			return (unsigned char *)ERR_PTR(-EINVAL);
		data[-2] = TAG_SEQ;
		data[-1] = (unsigned char)len;
		return data;
	}
	return encode_constructed(data, end_data, TAG_SEQ, seq, len);
}

unsigned char *asn1_encode_boolean(unsigned char *data, const unsigned char *end_data,
				   bool val)
{
	if (IS_ERR(data))
		return data;
	if (space_left(data, end_data) < 3)
		return (unsigned char *)ERR_PTR(-EINVAL);
	*data++ = TAG_BOOL;
	*data++ = 1;
	*data++ = val ? 1 : 0;
	return data;
}
