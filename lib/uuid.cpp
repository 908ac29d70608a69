// Random UUIDs and the parsing of their text form.
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/hexdump.h>
#include <orvek/prandom.h>
#include <orvek/uuid.h>

const uuid_t uuid_null = {};
const guid_t guid_null = {};
const u8 uuid_index[UUID_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const u8 guid_index[UUID_SIZE] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

// Text positions of the sixteen digit pairs; the dashes are at 8, 13, 18
// and 23.
static const u8 si[UUID_SIZE] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// Version 4 (random) in the high nibble of byte version_byte, variant
// binary 10 in the top bits of byte 8.
static void random_uuid_bytes(unsigned char b[UUID_SIZE], int version_byte)
{
	get_random_bytes(b, UUID_SIZE);
	b[version_byte] = (b[version_byte] & 0x0f) | 0x40;
	b[8] = (b[8] & 0x3f) | 0x80;
}

void generate_random_uuid(unsigned char uuid[UUID_SIZE])
{
	random_uuid_bytes(uuid, 6);
}

void generate_random_guid(unsigned char guid[UUID_SIZE])
{
	random_uuid_bytes(guid, 7);
}

void uuid_gen(uuid_t *u)
{
	generate_random_uuid(u->b);
}

void guid_gen(guid_t *u)
{
	generate_random_guid(u->b);
}

bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

static int __uuid_parse(const char *uuid, u8 b[UUID_SIZE], const u8 ei[UUID_SIZE])
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;

	for (unsigned int i = 0; i < UUID_SIZE; i++) {
		int hi = hex_to_bin(uuid[si[i] + 0]);
		int lo = hex_to_bin(uuid[si[i] + 1]);
		b[ei[i]] = (u8)((hi << 4) | lo);
	}
	return 0;
}

int uuid_parse(const char *uuid, uuid_t *u)
{
	return __uuid_parse(uuid, u->b, uuid_index);
}

int guid_parse(const char *uuid, guid_t *u)
{
	return __uuid_parse(uuid, u->b, guid_index);
}
