// UUIDs in both byte layouts: uuid_t is the big-endian layout of RFC 4122,
// guid_t the little-endian one of EFI and Microsoft formats (its first
// three fields byte-swapped). Random (version 4) generation and parsing
// of the 36-character text form.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define UUID_SIZE 16
#define UUID_STRING_LEN 36

typedef struct {
	u8 b[UUID_SIZE];
} uuid_t;

typedef struct {
	u8 b[UUID_SIZE];
} guid_t;

__BEGIN_DECLS
extern const uuid_t uuid_null;
extern const guid_t guid_null;
// For the i-th pair of hex digits of the text form, the byte it fills.
extern const u8 uuid_index[UUID_SIZE];
extern const u8 guid_index[UUID_SIZE];

void generate_random_uuid(unsigned char uuid[UUID_SIZE]);
void generate_random_guid(unsigned char guid[UUID_SIZE]);
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);
// Whether the first 36 characters have the form
// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx; later characters are not examined.
bool uuid_is_valid(const char *uuid);
// 0, or -EINVAL when the text is not valid.
int uuid_parse(const char *uuid, uuid_t *u);
int guid_parse(const char *uuid, guid_t *u);
__END_DECLS
