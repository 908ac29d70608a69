// Finding the S5 (soft-off) sleep type in the DSDT's byte code without an
// interpreter: the object "_S5_" is, on every firmware this system meets,
// a Name whose value is a Package of integer constants, the first two
// being the SLP_TYP values for the PM1a and PM1b control blocks. Anything
// else, or a package cut off by the end of the table, is "not found".
#include <orvek/acpi_sleep.h>
#include <orvek/errno.h>

#define AML_ZERO_OP 0x00
#define AML_ONE_OP 0x01
#define AML_NAME_OP 0x08
#define AML_BYTE_PREFIX 0x0a
#define AML_WORD_PREFIX 0x0b
#define AML_DWORD_PREFIX 0x0c
#define AML_QWORD_PREFIX 0x0e
#define AML_PACKAGE_OP 0x12
#define AML_ROOT_PREFIX 0x5c
#define AML_ONES_OP 0xff

// Reads one integer constant at *pos; false when it is not one or does
// not fit before end.
static bool aml_integer(const u8 *aml, size_t end, size_t *pos, u64 *val)
{
	size_t p = *pos;
	unsigned int n;

	if (p >= end)
		return false;
	switch (aml[p++]) {
	case AML_ZERO_OP:
		*val = 0;
		*pos = p;
		return true;
	case AML_ONE_OP:
		*val = 1;
		*pos = p;
		return true;
	case AML_ONES_OP:
		*val = ~0ULL;
		*pos = p;
		return true;
	case AML_BYTE_PREFIX:
		n = 1;
		break;
	case AML_WORD_PREFIX:
		n = 2;
		break;
	case AML_DWORD_PREFIX:
		n = 4;
		break;
	case AML_QWORD_PREFIX:
		n = 8;
		break;
	default:
		return false;
	}
	if (n > end - p)
		return false;
	*val = 0;
	for (unsigned int i = 0; i < n; i++)
		*val |= (u64)aml[p + i] << (8 * i);
	*pos = p + n;
	return true;
}

// The package after "_S5_" at pos; -EINVAL when it is malformed or cut off.
static int s5_package(const u8 *aml, size_t len, size_t pos, u8 *slp_typa, u8 *slp_typb)
{
	if (pos >= len || aml[pos] != AML_PACKAGE_OP)
		return -EINVAL;
	pos++;
	if (pos >= len)
		return -EINVAL;
	size_t extra = aml[pos] >> 6;
	size_t pkg_len = extra ? aml[pos] & 0x0f : aml[pos] & 0x3f;
	if (extra > len - pos - 1)
		return -EINVAL;
	for (size_t i = 1; i <= extra; i++)
		pkg_len |= (size_t)aml[pos + i] << (4 + 8 * (i - 1));
	// The package length counts its own encoding.
	if (pkg_len < extra + 2 || pkg_len > len - pos)
		return -EINVAL;
	size_t end = pos + pkg_len;
	pos += extra + 1;
	u8 count = aml[pos++];
	if (!count)
		return -EINVAL;
	u64 a, b;
	if (!aml_integer(aml, end, &pos, &a))
		return -EINVAL;
	if (count >= 2) {
		if (!aml_integer(aml, end, &pos, &b))
			return -EINVAL;
	} else {
		// A single integer carries both types, PM1a's in its low byte.
		b = a >> 8;
	}
	*slp_typa = (u8)(a & 7);
	*slp_typb = (u8)(b & 7);
	return 0;
}

int acpi_find_s5(const u8 *aml, size_t len, u8 *slp_typa, u8 *slp_typb)
{
	static const u8 name[4] = {'_', 'S', '5', '_'};

	for (size_t i = 0; i + 5 <= len; i++) {
		if (aml[i] != AML_NAME_OP)
			continue;
		size_t p = i + 1;
		if (aml[p] == AML_ROOT_PREFIX)
			p++;
		if (p + 4 > len || __builtin_memcmp(aml + p, name, 4))
			continue;
		return s5_package(aml, len, p + 4, slp_typa, slp_typb);
	}
	return -ENOENT;
}
