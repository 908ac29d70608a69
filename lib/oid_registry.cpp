// The OID registry: encoded identifiers to enum OID by one binary search,
// and dotted-decimal printing.  The tables are computed by the compiler
// from the dotted list below, so the encoding, the index and the sorted
// search table cannot disagree with it.

#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/oid_registry.h>
#include <orvek/sprintf.h>

// Not constexpr and never defined: reaching it stops the compile-time build
// of the tables.
void oid_registry_table_error(const char *why);

namespace {

// In enum OID order.
constexpr const char *oid_dotted[OID__NR] = {
	"1.2.840.10030.4.3",
	"1.2.840.10040.4.1",
	"1.2.840.10045.2.1",
	"1.2.840.10045.3.1.1",
	"1.2.840.10045.3.1.7",
	"1.2.840.10045.4.1",
	"1.2.840.10045.4.3.1",
	"1.2.840.10045.4.3.2",
	"1.2.840.10045.4.3.3",
	"1.2.840.10045.4.3.4",
	"1.2.840.113549.1.1.1",
	"1.2.840.113549.1.1.2",
	"1.2.840.113549.1.1.3",
	"1.2.840.113549.1.1.4",
	"1.2.840.113549.1.1.5",
	"1.2.840.113549.1.1.11",
	"1.2.840.113549.1.1.12",
	"1.2.840.113549.1.1.13",
	"1.2.840.113549.1.1.14",
	"1.2.840.113549.1.7.1",
	"1.2.840.113549.1.7.2",
	"1.2.840.113549.1.9.1",
	"1.2.840.113549.1.9.3",
	"1.2.840.113549.1.9.4",
	"1.2.840.113549.1.9.5",
	"1.2.840.113549.1.9.15",
	"1.2.840.113549.1.9.16.2.11",
	"1.2.840.113549.2.2",
	"1.2.840.113549.2.4",
	"1.2.840.113549.2.5",
	"1.2.840.48018.1.2.2",
	"1.2.840.113554.1.2.2",
	"1.2.840.113554.1.2.2.3",
	"1.3.6.1.4.1.311.2.1.4",
	"1.3.6.1.4.1.311.2.1.11",
	"1.3.6.1.4.1.311.2.1.12",
	"1.3.6.1.4.1.311.2.1.15",
	"1.3.6.1.4.1.311.2.1.21",
	"1.3.6.1.4.1.311.16.4",
	"1.3.6.1.4.1.311.2.2.10",
	"1.3.6.1.5.5.2",
	"1.3.6.1.5.2.5",
	"1.3.5.1.5.2.7",
	"1.3.6.1.5.5.14",
	"1.3.6.1.5.5.7.1.1",
	"1.3.14.3.2.26",
	"1.3.132.0.34",
	"2.16.840.1.101.3.4.2.1",
	"2.16.840.1.101.3.4.2.2",
	"2.16.840.1.101.3.4.2.3",
	"2.16.840.1.101.3.4.2.4",
	"2.5.4.3",
	"2.5.4.4",
	"2.5.4.6",
	"2.5.4.7",
	"2.5.4.8",
	"2.5.4.10",
	"2.5.4.11",
	"2.5.4.12",
	"2.5.4.13",
	"2.5.4.41",
	"2.5.4.42",
	"2.5.4.43",
	"2.5.4.44",
	"2.5.29.14",
	"2.5.29.15",
	"2.5.29.17",
	"2.5.29.18",
	"2.5.29.19",
	"2.5.29.31",
	"2.5.29.32",
	"2.5.29.35",
	"2.5.29.37",
	"1.2.752.43.14.2",
	"1.2.752.43.14.3",
	"1.2.643.2.2.35.1",
	"1.2.643.2.2.35.2",
	"1.2.643.2.2.35.3",
	"1.2.643.7.1.1.1.1",
	"1.2.643.7.1.1.1.2",
	"1.2.643.7.1.1.2.2",
	"1.2.643.7.1.1.2.3",
	"1.2.643.7.1.1.3.2",
	"1.2.643.7.1.1.3.3",
	"1.2.643.7.1.2.1.1.1",
	"1.2.643.7.1.2.1.1.2",
	"1.2.643.7.1.2.1.1.3",
	"1.2.643.7.1.2.1.1.4",
	"1.2.643.7.1.2.1.2.1",
	"1.2.643.7.1.2.1.2.2",
	"1.2.643.7.1.2.1.2.3",
	"1.2.156.10197.1.301",
	"1.2.156.10197.1.401",
	"1.2.156.10197.1.501",
	"1.2.156.10197.1.504",
	"2.23.133.10.1.3",
	"2.23.133.10.1.4",
	"2.23.133.10.1.5",};

constexpr size_t OID_DATA_LEN = 690;

struct oid_search_entry {
	u8 hash;
	u8 oid;
};

struct oid_tables {
	u8 data[OID_DATA_LEN];
	u16 index[OID__NR + 1];
	oid_search_entry search[OID__NR];
};

constexpr unsigned long parse_arc(const char *&p)
{
	unsigned long v = 0;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (unsigned long)(*p++ - '0');
	if (*p == '.')
		p++;
	return v;
}

constexpr size_t encode_arc(u8 *out, size_t pos, unsigned long v)
{
	int start = 28;
	while (start > 0 && (v >> start) == 0)
		start -= 7;
	for (; start > 0; start -= 7)
		out[pos++] = (u8)(((v >> start) & 0x7f) | 0x80);
	out[pos++] = (u8)(v & 0x7f);
	return pos;
}

constexpr u8 oid_hash(const u8 *d, size_t n)
{
	u32 h = (u32)n - 1;
	for (size_t i = 0; i < n; i++)
		h += d[i] * 33;
	h = (h >> 24) ^ (h >> 16) ^ (h >> 8) ^ h;
	return (u8)h;
}

// Search order: hash, then encoded length, then the bytes compared from the
// last towards the first.  Returns <0, 0 or >0 for a before, equal, after b.
constexpr int search_cmp(const oid_tables &t, oid_search_entry a, oid_search_entry b)
{
	if (a.hash != b.hash)
		return a.hash < b.hash ? -1 : 1;
	const size_t la = t.index[a.oid + 1] - t.index[a.oid];
	const size_t lb = t.index[b.oid + 1] - t.index[b.oid];
	if (la != lb)
		return la < lb ? -1 : 1;
	for (size_t i = la; i > 0; i--) {
		const u8 x = t.data[t.index[a.oid] + i - 1], y = t.data[t.index[b.oid] + i - 1];
		if (x != y)
			return x < y ? -1 : 1;
	}
	return 0;
}

consteval oid_tables build_oid_tables()
{
	oid_tables t{};
	size_t pos = 0;

	for (int i = 0; i < OID__NR; i++) {
		const char *p = oid_dotted[i];
		t.index[i] = (u16)pos;
		const unsigned long a = parse_arc(p);
		const unsigned long b = parse_arc(p);
		pos = encode_arc(t.data, pos, a * 40 + b);
		while (*p)
			pos = encode_arc(t.data, pos, parse_arc(p));
	}
	t.index[OID__NR] = (u16)pos;
	if (pos != OID_DATA_LEN)
		oid_registry_table_error("registry encoding has the wrong size");

	for (int i = 0; i < OID__NR; i++) {
		oid_search_entry e = {oid_hash(t.data + t.index[i], t.index[i + 1] - t.index[i]),
				      (u8)i};
		int j = i;
		while (j > 0 && search_cmp(t, t.search[j - 1], e) > 0) {
			t.search[j] = t.search[j - 1];
			j--;
		}
		t.search[j] = e;
	}
	for (int i = 1; i < OID__NR; i++)
		if (search_cmp(t, t.search[i - 1], t.search[i]) == 0)
			oid_registry_table_error("duplicate registry entry");
	return t;
}

constexpr oid_tables tables = build_oid_tables();
constexpr const u8 *oid_data = tables.data;
constexpr const u16 *oid_index = tables.index;

} // namespace

enum OID look_up_OID(const void *data, size_t datasize)
{
	const unsigned char *octets = (const unsigned char *)data;
	u32 hash = (u32)datasize - 1;

	for (size_t i = 0; i < datasize; i++)
		hash += octets[i] * 33;
	hash = (hash >> 24) ^ (hash >> 16) ^ (hash >> 8) ^ hash;
	hash &= 0xff;

	size_t low = 0, high = OID__NR;
	while (low < high) {
		const size_t j = (low + high) / 2;
		const oid_search_entry &probe = tables.search[j];
		int cmp = 0;

		if (probe.hash != hash) {
			cmp = probe.hash > hash ? 1 : -1;
		} else {
			const size_t xi = oid_index[probe.oid];
			const size_t xlen = oid_index[probe.oid + 1] - xi;
			if (xlen != datasize) {
				cmp = xlen > datasize ? 1 : -1;
			} else {
				for (size_t k = datasize; k > 0 && cmp == 0; k--) {
					const u8 x = oid_data[xi + k - 1];
					if (x != octets[k - 1])
						cmp = x > octets[k - 1] ? 1 : -1;
				}
			}
		}
		if (cmp == 0)
			return (enum OID)probe.oid;
		if (cmp > 0)
			high = j;
		else
			low = j + 1;
	}
	return OID__NR;
}

int parse_OID(const void *data, size_t datasize, enum OID *oid)
{
	const unsigned char *v = (const unsigned char *)data;

	if (datasize < 3 || v[0] != 0x06 || v[1] != datasize - 2)
		return -EBADMSG;
	*oid = look_up_OID(v + 2, datasize - 2);
	return 0;
}

int sprint_oid(const void *data, size_t datasize, char *buffer, size_t bufsize)
{
	const unsigned char *v = (const unsigned char *)data, *end = v + datasize;
	unsigned long num;
	unsigned char n;
	size_t ret;
	int count;

	if (v >= end)
		goto bad;

	n = *v++;
	ret = count = snprintf(buffer, bufsize, "%u.%u", n / 40, n % 40);
	if ((size_t)count >= bufsize)
		return -ENOBUFS;
	buffer += count;
	bufsize -= count;

	while (v < end) {
		n = *v++;
		if (!(n & 0x80)) {
			num = n;
		} else {
			num = n & 0x7f;
			do {
				if (v >= end)
					goto bad;
				n = *v++;
				num <<= 7;
				num |= n & 0x7f;
			} while (n & 0x80);
		}
		ret += count = snprintf(buffer, bufsize, ".%lu", num);
		if ((size_t)count >= bufsize)
			return -ENOBUFS;
		buffer += count;
		bufsize -= count;
	}
	return (int)ret;

bad:
	snprintf(buffer, bufsize, "(bad)");
	return -EBADMSG;
}

int sprint_OID(enum OID oid, char *buffer, size_t bufsize)
{
	BUG_ON((unsigned)oid >= OID__NR);
	const int ret = sprint_oid(oid_data + oid_index[oid], oid_index[oid + 1] - oid_index[oid],
				   buffer, bufsize);
	BUG_ON(ret == -EBADMSG);
	return ret;
}
