// The "%p" extensions: the letters after the 'p' choose a renderer for a
// typed object, and plain "%p" prints a keyed hash of the pointer so that
// log readers cannot learn the kernel's memory layout. Renderers run in
// any context, allocate nothing and never write past the buffer end.
#include <orvek/ctype.h>
#include <orvek/err.h>
#include <orvek/errname.h>
#include <orvek/hexdump.h>
#include <orvek/init.h>
#include <orvek/kallsyms.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/siphash.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/string_helpers.h>
#include <orvek/vsprintf.h>
#include <uapi/orvek/rtc.h>

#include <orvek/ioport.h>

#include "vsprintf_internal.h"

using namespace vsprintf_impl;

bool no_hash_pointers;
int debug_boot_weak_hash;
int kptr_restrict;

siphash_key_t ptr_key;
u8 filled_random_ptr_key;

namespace {

constexpr printf_spec make_spec(int width, unsigned int flags, unsigned int base, int precision)
{
	printf_spec s{};
	s.type = FORMAT_TYPE_NONE;
	s.field_width = width;
	s.flags = flags;
	s.base = base;
	s.precision = precision;
	return s;
}

constexpr printf_spec default_dec_spec = make_spec(0, 0, 10, -1);
constexpr printf_spec default_dec02_spec = make_spec(2, ZEROPAD, 10, -1);
constexpr printf_spec default_dec04_spec = make_spec(4, ZEROPAD, 10, -1);
constexpr printf_spec default_flag_spec = make_spec(0, SPECIAL | SMALL, 16, -1);
constexpr printf_spec default_str_spec = make_spec(-1, 0, 0, -1);

// A small text built on the stack, then printed as one string. Writes
// stop one byte short of the end so that the text stays terminated, even
// when a number rendered with the caller's (possibly huge) field width
// does not fit.
struct scratch {
	char *p;
	char *end;

	void put(char c)
	{
		if (p < end - 1)
			*p++ = c;
	}
	void puts(const char *s)
	{
		while (*s)
			put(*s++);
	}
	void num(unsigned long long v, printf_spec spec)
	{
		char *q = number(p, end - 1, v, spec);
		p = q < end - 1 ? q : end - 1;
	}
	void terminate() { *p = '\0'; }
};

// Hashing.

char *ptr_to_id(char *buf, char *end, const void *ptr, printf_spec spec)
{
	// NULL and error values are not addresses.
	if (IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, spec);

	if (unlikely(debug_boot_weak_hash)) {
		unsigned long hashval = (unsigned long)((u64)ptr * 0x61c8864680b583ebULL >> 32);
		return pointer_string(buf, end, (const void *)hashval, spec);
	}

	unsigned long hashval;
	if (ptr_to_hashval(ptr, &hashval)) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(____ptrval____)", spec);
	}
	return pointer_string(buf, end, (const void *)hashval, spec);
}

char *default_pointer(char *buf, char *end, const void *ptr, printf_spec spec)
{
	if (unlikely(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	return ptr_to_id(buf, end, ptr, spec);
}

// "%pK". The raw pointer at level 1 needs the interrupt-context test and
// the caller's credentials; until those exist every caller is treated as
// unprivileged, which never shows an address.
char *restricted_pointer(char *buf, char *end, const void *ptr, printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

// "%pR" a resource decoded, "%pr" raw: its type, its range (or its size
// while its position is unset) and its flags, in brackets.
char *resource_string(char *buf, char *end, const struct resource *res, printf_spec spec, char fmt)
{
	constexpr printf_spec io_spec = make_spec(6, SPECIAL | SMALL | ZEROPAD, 16, -1);
	constexpr printf_spec mem_spec = make_spec(10, SPECIAL | SMALL | ZEROPAD, 16, -1);
	constexpr printf_spec bus_spec = make_spec(2, SMALL | ZEROPAD, 16, -1);
	char sym[75];
	scratch s = {sym, sym + sizeof(sym)};
	bool decode = fmt == 'R';
	const printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;
	s.put('[');
	if (res->flags & 0x100) {
		s.puts("io  ");
		specp = &io_spec;
	} else if (res->flags & 0x200) {
		s.puts("mem ");
		specp = &mem_spec;
	} else if (res->flags & 0x400) {
		s.puts("irq ");
		specp = &default_dec_spec;
	} else if (res->flags & 0x800) {
		s.puts("dma ");
		specp = &default_dec_spec;
	} else if (res->flags & 0x1000) {
		s.puts("bus ");
		specp = &bus_spec;
	} else {
		s.puts("??? ");
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & 0x20000000)) {
		s.puts("size ");
		s.num(res->end - res->start + 1, *specp);
	} else {
		s.num(res->start, *specp);
		if (res->start != res->end) {
			s.put('-');
			s.num(res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & 0x100000)
			s.puts(" 64bit");
		if (res->flags & 0x2000)
			s.puts(" pref");
		if (res->flags & 0x200000)
			s.puts(" window");
		if (res->flags & 0x10000000)
			s.puts(" disabled");
	} else {
		s.puts(" flags ");
		s.num(res->flags, default_flag_spec);
	}
	s.put(']');
	s.terminate();
	return string_nocheck(buf, end, sym, spec);
}

// Objects of other subsystems that this kernel cannot read yet: the
// pointer test, then a message naming the conversion.
char *unreadable_object(char *buf, char *end, const void *ptr, printf_spec spec, const char *msg)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;
	return error_string(buf, end, msg, spec);
}

// "%pS" symbol and offset, "%ps" symbol only, "%pB" a return address's
// symbol (attributed to the calling function); an address no symbol
// source knows prints as "0x" and its hexadecimal value.
char *symbol_string(char *buf, char *end, void *ptr, printf_spec spec, char kind)
{
	char sym[KSYM_SYMBOL_LEN];
	unsigned long addr = (unsigned long)ptr;

	if (kind == 'B')
		sprint_backtrace(sym, addr);
	else if (kind == 's')
		sprint_symbol_no_offset(sym, addr);
	else
		sprint_symbol(sym, addr);
	return string_nocheck(buf, end, sym, spec);
}

// Byte buffers.

char *hex_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	int len = 1;
	char separator;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	if (spec.field_width > 0)
		len = min((int)spec.field_width, 64);

	for (int i = 0; i < len; ++i) {
		put_char(buf, end, hex_asc_hi(addr[i]));
		put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			put_char(buf, end, separator);
	}
	return buf;
}

char *escaped_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	unsigned int flags = 0;
	bool found = true;
	int count = 1;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	do {
		switch (fmt[count++]) {
		case 'a': flags |= ESCAPE_ANY; break;
		case 'c': flags |= ESCAPE_SPECIAL; break;
		case 'h': flags |= ESCAPE_HEX; break;
		case 'n': flags |= ESCAPE_NULL; break;
		case 'o': flags |= ESCAPE_OCTAL; break;
		case 'p': flags |= ESCAPE_NP; break;
		case 's': flags |= ESCAPE_SPACE; break;
		default: found = false; break;
		}
	} while (found);
	if (!flags)
		flags = ESCAPE_ANY_NP;

	size_t len = spec.field_width < 0 ? 1 : (size_t)spec.field_width;
	size_t room = buf < end ? (size_t)(end - buf) : 0;
	return buf + string_escape_mem((const char *)addr, len, buf, room, flags, nullptr);
}

// Bitmaps: arrays of unsigned long, bit n in word n / 64.

inline bool test_bit_in(const unsigned long *map, unsigned int n)
{
	return (map[n / BITS_PER_LONG] >> (n % BITS_PER_LONG)) & 1;
}

// The first bit at or after start whose value is want, or size.
unsigned int find_next_value(const unsigned long *map, unsigned int size, unsigned int start, bool want)
{
	while (start < size) {
		unsigned long word = map[start / BITS_PER_LONG];
		if (!want)
			word = ~word;
		word &= ~0UL << (start % BITS_PER_LONG);
		if (word) {
			unsigned int bit = (start & ~(BITS_PER_LONG - 1)) + (unsigned int)__builtin_ctzl(word);
			return bit < size ? bit : size;
		}
		start = (start | (BITS_PER_LONG - 1)) + 1;
	}
	return size;
}

char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, printf_spec spec)
{
	const int CHUNKSZ = 32;
	int nr_bits = max((int)spec.field_width, 0);
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	printf_spec num_spec = make_spec(0, SMALL | ZEROPAD, 16, -1);
	int chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	// Most significant chunk first; only it may be partial.
	for (int i = ALIGN(nr_bits, CHUNKSZ) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		u32 val = (u32)(bitmap[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & chunkmask;

		if (!first)
			put_char(buf, end, ',');
		first = false;
		num_spec.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, num_spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, printf_spec spec)
{
	unsigned int nr_bits = (unsigned int)max((int)spec.field_width, 0);
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	for (unsigned int rbot = find_next_value(bitmap, nr_bits, 0, true); rbot < nr_bits;) {
		unsigned int rtop = find_next_value(bitmap, nr_bits, rbot + 1, false);

		if (!first)
			put_char(buf, end, ',');
		first = false;
		buf = number(buf, end, rbot, default_dec_spec);
		if (rtop != rbot + 1) {
			put_char(buf, end, '-');
			buf = number(buf, end, rtop - 1, default_dec_spec);
		}
		rbot = find_next_value(bitmap, nr_bits, rtop, true);
	}
	return buf;
}

// Network addresses.

char *mac_address_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	bool reversed = false;
	char separator;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		[[fallthrough]];
	default:
		separator = ':';
		break;
	}

	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

// Dotted quad; fmt[0] 'i' pads every part to three digits, fmt[2] 'h' or
// 'l' prints the bytes in reverse (host little-endian) order.
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	if (fmt[2] == 'h' || fmt[2] == 'l') {
		index = 3;
		step = -1;
	}
	for (int i = 0; i < 4; i++) {
		unsigned int v = addr[index];
		if (leading_zeros || v >= 100)
			*p++ = (char)('0' + v / 100);
		if (leading_zeros || v >= 10)
			*p++ = (char)('0' + v / 10 % 10);
		*p++ = (char)('0' + v % 10);
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

// Eight groups of four digits, separated by ':' for 'I'.
char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

// The compressed form: groups without leading zeros, the first longest
// run of two or more zero groups as "::", and the last four bytes of
// IPv4-mapped and ISATAP addresses as a dotted quad.
char *ip6_compressed_string(char *p, const u8 *addr)
{
	bool v4mapped = !memchr_inv(addr, 0, 10) && addr[10] == 0xff && addr[11] == 0xff;
	bool isatap = (addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe;
	bool use_ipv4 = v4mapped || isatap;
	int range = use_ipv4 ? 6 : 8;
	int longest = 1, colonpos = -1;
	bool needcolon = false;
	u16 groups[8];

	for (int i = 0; i < 8; i++)
		groups[i] = (u16)(addr[2 * i] << 8 | addr[2 * i + 1]);

	for (int i = 0; i < range; i++) {
		int run = 0;
		for (int j = i; j < range && groups[j] == 0; j++)
			run++;
		if (run > longest) {
			longest = run;
			colonpos = i;
		}
	}

	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		u8 hi = (u8)(groups[i] >> 8), lo = (u8)groups[i];
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}

	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

char *ip6_addr_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

// Socket address layouts (family in host order, the rest in network order).
constexpr unsigned int AF_INET_FAMILY = 2, AF_INET6_FAMILY = 10;

struct sockaddr_in_layout {
	u16 sin_family;
	__be16 sin_port;
	u8 sin_addr[4];
	u8 pad[8];
};
static_assert(sizeof(sockaddr_in_layout) == 16);

struct sockaddr_in6_layout {
	u16 sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	u8 sin6_addr[16];
	u32 sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6_layout) == 28);
static_assert(__builtin_offsetof(sockaddr_in6_layout, sin6_scope_id) == 24);

char *ip4_addr_string_sa(char *buf, char *end, const sockaddr_in_layout *sa, printf_spec spec,
			 const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char fmt4[3] = {fmt[0], '4', 0};
	bool have_p = false;

	// fmt is at the 'I' or 'i': the letters after the "S".
	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}

	scratch s = {ip4_addr, ip4_addr + sizeof(ip4_addr)};
	s.p = ip4_string(s.p, sa->sin_addr, fmt4);
	if (have_p) {
		s.put(':');
		s.num(__builtin_bswap16(sa->sin_port), spec);
	}
	s.terminate();
	return string_nocheck(buf, end, ip4_addr, spec);
}

char *ip6_addr_string_sa(char *buf, char *end, const sockaddr_in6_layout *sa, printf_spec spec,
			 const char *fmt)
{
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	char fmt6[2] = {fmt[0], '6'};
	bool have_p = false, have_s = false, have_f = false, have_c = false;

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}

	bool bracket = have_p || have_s || have_f;
	scratch s = {ip6_addr, ip6_addr + sizeof(ip6_addr)};
	if (bracket)
		*s.p++ = '[';
	if (fmt6[0] == 'I' && have_c)
		s.p = ip6_compressed_string(s.p, sa->sin6_addr);
	else
		s.p = ip6_string(s.p, sa->sin6_addr, fmt6);
	if (bracket)
		s.put(']');
	if (have_p) {
		s.put(':');
		s.num(__builtin_bswap16(sa->sin6_port), spec);
	}
	if (have_f) {
		s.put('/');
		s.num(__builtin_bswap32(sa->sin6_flowinfo) & 0x0fffffff, spec);
	}
	if (have_s) {
		s.put('%');
		s.num(sa->sin6_scope_id, spec);
	}
	s.terminate();
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip_addr_string(char *buf, char *end, const void *ptr, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'S': {
		u16 family;
		memcpy(&family, ptr, sizeof(family));
		switch (family) {
		case AF_INET_FAMILY:
			return ip4_addr_string_sa(buf, end, (const sockaddr_in_layout *)ptr, spec, fmt);
		case AF_INET6_FAMILY:
			return ip6_addr_string_sa(buf, end, (const sockaddr_in6_layout *)ptr, spec, fmt);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

// Identifiers and codes.

constexpr u8 uuid_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr u8 guid_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

char *uuid_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	const u8 *index = uuid_index;
	char *p = uuid;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}

	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}

char *netdev_bits(char *buf, char *end, const void *addr, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", spec);

	u64 features;
	memcpy(&features, addr, sizeof(features));
	return special_hex_number(buf, end, features, sizeof(features));
}

char *fourcc_string(char *buf, char *end, const u32 *fourcc, printf_spec spec, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	u32 orig, val;

	if (fmt[1] != 'c' || fmt[2] != 'c')
		return error_string(buf, end, "(%p4?)", spec);
	if (check_pointer(&buf, end, fourcc, spec))
		return buf;

	memcpy(&orig, fourcc, sizeof(orig));
	val = orig & ~(1U << 31);
	for (unsigned int i = 0; i < sizeof(u32); i++) {
		unsigned char c = (unsigned char)(val >> (i * 8));
		*p++ = isascii(c) && isprint(c) ? (char)c : '.';
	}
	*p++ = ' ';
	p = stpcpy(p, orig & (1U << 31) ? "big-endian" : "little-endian");
	*p++ = ' ';
	*p++ = '(';
	p = special_hex_number(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string(buf, end, output, spec);
}

char *address_val(char *buf, char *end, const void *addr, printf_spec spec)
{
	u64 num;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	// Physical ('p') and DMA ('d') addresses are both 64 bits here.
	memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

// Flag words by name.

struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

constexpr trace_print_flags pageflag_names[] = {
	{0x1, "locked"},
	{0x80, "waiters"},
	{0x100, "error"},
	{0x2, "referenced"},
	{0x4, "uptodate"},
	{0x8, "dirty"},
	{0x10, "lru"},
	{0x20, "active"},
	{0x40, "workingset"},
	{0x200, "slab"},
	{0x400, "owner_priv_1"},
	{0x800, "arch_1"},
	{0x1000, "reserved"},
	{0x2000, "private"},
	{0x4000, "private_2"},
	{0x8000, "writeback"},
	{0x10000, "head"},
	{0x20000, "mappedtodisk"},
	{0x40000, "reclaim"},
	{0x80000, "swapbacked"},
	{0x100000, "unevictable"},
	{0x200000, "mlocked"},
	{0x400000, "uncached"},
	{0x800000, "hwpoison"},
	{0x1000000, "young"},
	{0x2000000, "idle"},
	{0x4000000, "arch_2"},
	{0, nullptr},
};

constexpr trace_print_flags vmaflag_names[] = {
	{0x1, "read"},
	{0x2, "write"},
	{0x4, "exec"},
	{0x8, "shared"},
	{0x10, "mayread"},
	{0x20, "maywrite"},
	{0x40, "mayexec"},
	{0x80, "mayshare"},
	{0x100, "growsdown"},
	{0x200, "uffd_missing"},
	{0x2000000000, "uffd_minor"},
	{0x400, "pfnmap"},
	{0x1000, "uffd_wp"},
	{0x2000, "locked"},
	{0x4000, "io"},
	{0x8000, "seqread"},
	{0x10000, "randread"},
	{0x20000, "dontcopy"},
	{0x40000, "dontexpand"},
	{0x80000, "lockonfault"},
	{0x100000, "account"},
	{0x200000, "noreserve"},
	{0x400000, "hugetlb"},
	{0x800000, "sync"},
	{0x1000000, "pat"},
	{0x2000000, "wipeonfork"},
	{0x4000000, "dontdump"},
	{0x8000000, "softdirty"},
	{0x10000000, "mixedmap"},
	{0x20000000, "hugepage"},
	{0x40000000, "nohugepage"},
	{0x80000000, "mergeable"},
	{0, nullptr},
};

// Composite masks first: earlier rows win.
constexpr trace_print_flags gfpflag_names[] = {
	{0x1c24ca, "GFP_TRANSHUGE"},
	{0x1c20ca, "GFP_TRANSHUGE_LIGHT"},
	{0x100cca, "GFP_HIGHUSER_MOVABLE"},
	{0x100cc2, "GFP_HIGHUSER"},
	{0x100cc0, "GFP_USER"},
	{0x400cc0, "GFP_KERNEL_ACCOUNT"},
	{0xcc0, "GFP_KERNEL"},
	{0xc40, "GFP_NOFS"},
	{0xa20, "GFP_ATOMIC"},
	{0xc00, "GFP_NOIO"},
	{0x800, "GFP_NOWAIT"},
	{0x1, "GFP_DMA"},
	{0x2, "__GFP_HIGHMEM"},
	{0x4, "GFP_DMA32"},
	{0x20, "__GFP_HIGH"},
	{0x200, "__GFP_ATOMIC"},
	{0x40, "__GFP_IO"},
	{0x80, "__GFP_FS"},
	{0x2000, "__GFP_NOWARN"},
	{0x4000, "__GFP_RETRY_MAYFAIL"},
	{0x8000, "__GFP_NOFAIL"},
	{0x10000, "__GFP_NORETRY"},
	{0x40000, "__GFP_COMP"},
	{0x100, "__GFP_ZERO"},
	{0x80000, "__GFP_NOMEMALLOC"},
	{0x20000, "__GFP_MEMALLOC"},
	{0x100000, "__GFP_HARDWALL"},
	{0x200000, "__GFP_THISNODE"},
	{0x10, "__GFP_RECLAIMABLE"},
	{0x8, "__GFP_MOVABLE"},
	{0x400000, "__GFP_ACCOUNT"},
	{0x1000, "__GFP_WRITE"},
	{0xc00, "__GFP_RECLAIM"},
	{0x400, "__GFP_DIRECT_RECLAIM"},
	{0x800, "__GFP_KSWAPD_RECLAIM"},
	{0x800000, "__GFP_ZEROTAGS"},
	{0, nullptr},
};

constexpr unsigned long PAGEFLAGS_MASK = (1UL << 27) - 1;

// The fields packed above the page flags; width 0 rows are not printed.
struct page_flags_fields {
	int width;
	int shift;
	int mask;
	const printf_spec *spec;
	const char *name;
};

constexpr page_flags_fields pff[] = {
	{0, 0, 0, &default_dec_spec, "section"},
	{10, 54, 0x3ff, &default_dec_spec, "node"},
	{3, 51, 7, &default_dec_spec, "zone"},
	{21, 30, 0x1fffff, &default_flag_spec, "lastcpupid"},
	{0, 0, 0, &default_dec_spec, "kasantag"},
};

char *format_flags(char *buf, char *end, unsigned long flags, const trace_print_flags *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

char *format_page_flags(char *buf, char *end, unsigned long flags)
{
	unsigned long main_flags = flags & PAGEFLAGS_MASK;
	bool append = false;

	buf = number(buf, end, flags, default_flag_spec);
	put_char(buf, end, '(');
	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (const page_flags_fields &f : pff) {
		if (!f.width)
			continue;
		if (append)
			put_char(buf, end, '|');
		buf = string(buf, end, f.name, default_str_spec);
		put_char(buf, end, '=');
		buf = number(buf, end, (flags >> f.shift) & (unsigned long)f.mask, *f.spec);
		append = true;
	}
	put_char(buf, end, ')');
	return buf;
}

char *flags_string(char *buf, char *end, const void *flags_ptr, printf_spec spec, const char *fmt)
{
	const trace_print_flags *names;
	unsigned long flags;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'p':
		memcpy(&flags, flags_ptr, sizeof(flags));
		return format_page_flags(buf, end, flags);
	case 'v':
		memcpy(&flags, flags_ptr, sizeof(flags));
		names = vmaflag_names;
		break;
	case 'g': {
		u32 gfp;
		memcpy(&gfp, flags_ptr, sizeof(gfp));
		flags = gfp;
		names = gfpflag_names;
		break;
	}
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
	return format_flags(buf, end, flags, names);
}

// Time.

// Days since 1970-01-01 to a proleptic Gregorian date, over 400-year eras
// of 146,097 days that start on 1 March.
void days_to_civil(long long days, long long *year, int *month, int *mday)
{
	long long z = days + 719468;
	long long era = (z >= 0 ? z : z - 146096) / 146097;
	unsigned int doe = (unsigned int)(z - era * 146097);
	unsigned int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	unsigned int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	unsigned int mp = (5 * doy + 2) / 153;
	int m = (int)(mp < 10 ? mp + 3 : mp - 9);

	*mday = (int)(doy - (153 * mp + 2) / 5 + 1);
	*month = m;
	*year = (long long)yoe + era * 400 + (m <= 2);
}

bool is_leap(long long y)
{
	return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Seconds since the epoch (UTC) to broken-down time.
void time64_to_rtc(s64 t, struct rtc_time *tm)
{
	static const int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
	long long days = t / 86400;
	long long rem = t % 86400;
	long long year;
	int month, mday;

	if (rem < 0) {
		rem += 86400;
		days--;
	}
	tm->tm_hour = (int)(rem / 3600);
	tm->tm_min = (int)(rem % 3600 / 60);
	tm->tm_sec = (int)(rem % 60);
	tm->tm_wday = (int)(((days + 4) % 7 + 7) % 7);
	days_to_civil(days, &year, &month, &mday);
	tm->tm_year = (int)(year - 1900);
	tm->tm_mon = month - 1;
	tm->tm_mday = mday;
	tm->tm_yday = days_before_month[month - 1] + mday - 1 + (month > 2 && is_leap(year));
	tm->tm_isdst = 0;
}

char *date_str(char *buf, char *end, const struct rtc_time *tm, bool raw)
{
	int year = tm->tm_year + (raw ? 0 : 1900);
	int mon = tm->tm_mon + (raw ? 0 : 1);

	buf = number(buf, end, (unsigned int)year, default_dec04_spec);
	put_char(buf, end, '-');
	buf = number(buf, end, (unsigned int)mon, default_dec02_spec);
	put_char(buf, end, '-');
	return number(buf, end, (unsigned int)tm->tm_mday, default_dec02_spec);
}

char *time_str(char *buf, char *end, const struct rtc_time *tm)
{
	buf = number(buf, end, (unsigned int)tm->tm_hour, default_dec02_spec);
	put_char(buf, end, ':');
	buf = number(buf, end, (unsigned int)tm->tm_min, default_dec02_spec);
	put_char(buf, end, ':');
	return number(buf, end, (unsigned int)tm->tm_sec, default_dec02_spec);
}

char *rtc_str(char *buf, char *end, const struct rtc_time *tm, const char *fmt)
{
	bool have_t = true, have_d = true, raw = false, iso8601_separator = true;
	bool found = true;
	int count = 2;

	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	do {
		switch (fmt[count++]) {
		case 'r': raw = true; break;
		case 's': iso8601_separator = false; break;
		default: found = false; break;
		}
	} while (found);

	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, tm);
	return buf;
}

char *time_and_date(char *buf, char *end, const void *ptr, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'R': {
		struct rtc_time tm;
		memcpy(&tm, ptr, sizeof(tm));
		return rtc_str(buf, end, &tm, fmt);
	}
	case 'T': {
		struct rtc_time tm;
		s64 t;
		memcpy(&t, ptr, sizeof(t));
		time64_to_rtc(t, &tm);
		return rtc_str(buf, end, &tm, fmt);
	}
	default:
		return error_string(buf, end, "(%pt?)", spec);
	}
}

// Errors, nested formats and the rest.

char *err_ptr(char *buf, char *end, void *ptr, printf_spec spec)
{
	int err = (int)PTR_ERR(ptr);
	const char *sym = errname(err);

	if (sym)
		return string_nocheck(buf, end, sym, spec);
	spec.flags |= SIGN;
	spec.base = 10;
	return number(buf, end, (unsigned long long)(long long)err, spec);
}

char *va_format_string(char *buf, char *end, const struct va_format *va_fmt, printf_spec spec)
{
	va_list va;

	if (check_pointer(&buf, end, va_fmt, spec))
		return buf;
	va_copy(va, *va_fmt->va);
	buf += vsnprintf(buf, end > buf ? (size_t)(end - buf) : 0, va_fmt->fmt, va);
	va_end(va);
	return buf;
}

char *device_node_string(char *buf, char *end, printf_spec spec, const char *fmt)
{
	// No device-tree support: the pointer is not looked at.
	return error_string(buf, end, fmt[1] == 'F' ? "(%pOF?)" : "(%pO?)", spec);
}

char *fwnode_string(char *buf, char *end, const void *fwnode, printf_spec spec, const char *fmt)
{
	if (fmt[1] != 'w')
		return error_string(buf, end, "(%pf?)", spec);
	return unreadable_object(buf, end, fwnode, spec, "(%pfw?)");
}

} // namespace

namespace vsprintf_impl {

char *pointer(const char *fmt, char *buf, char *end, void *ptr, printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, *fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, (const struct resource *)ptr, spec, *fmt);
	case 'h':
		return hex_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, (const unsigned long *)ptr, spec);
		return bitmap_string(buf, end, (const unsigned long *)ptr, spec);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'U':
		return uuid_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'V':
		return va_format_string(buf, end, (const struct va_format *)ptr, spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, (const u32 *)ptr, spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec);
	case 'd':
		return unreadable_object(buf, end, ptr, spec, "(%pd?)");
	case 'D':
		return unreadable_object(buf, end, ptr, spec, "(%pD?)");
	case 'g':
		return unreadable_object(buf, end, ptr, spec, "(%pg?)");
	case 'C':
		return unreadable_object(buf, end, ptr, spec, "(%pC?)");
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, spec, fmt);
	case 'f':
		return fwnode_string(buf, end, ptr, spec, fmt);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, spec);
		return err_ptr(buf, end, ptr, spec);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'u':
	case 'k':
		if (fmt[1] == 's')
			return string(buf, end, (const char *)ptr, spec);
		return error_string(buf, end, "(einval)", spec);
	case 'A':
		WARN_ONCE(true, "Please remove %%pA from non-Rust code\n");
		return error_string(buf, end, "(%pA?)", spec);
	default:
		return default_pointer(buf, end, ptr, spec);
	}
}

} // namespace vsprintf_impl

int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (!__atomic_load_n(&filled_random_ptr_key, __ATOMIC_ACQUIRE))
		return -EBUSY;
	*hashval_out = (u32)siphash_1u64((u64)(unsigned long)ptr, &ptr_key);
	return 0;
}

// Boot options. Given twice, "no_hash_pointers" still warns only once.
extern "C" int __init no_hash_pointers_enable(char *str)
{
	(void)str;
	if (no_hash_pointers)
		return 0;
	no_hash_pointers = true;

	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}
early_param("no_hash_pointers", no_hash_pointers_enable);

extern "C" int __init debug_boot_weak_hash_enable(char *str)
{
	(void)str;
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);

#ifdef ORVEK_HOST_TEST
void vsprintf_test_set_ptr_key(const siphash_key_t *key)
{
	__atomic_store_n(&filled_random_ptr_key, 0, __ATOMIC_RELEASE);
	if (!key)
		return;
	ptr_key = *key;
	__atomic_store_n(&filled_random_ptr_key, 1, __ATOMIC_RELEASE);
}

void vsprintf_test_reset_switches(void)
{
	no_hash_pointers = false;
	debug_boot_weak_hash = 0;
	kptr_restrict = 0;
}
#endif
