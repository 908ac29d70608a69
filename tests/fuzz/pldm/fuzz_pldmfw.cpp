// Fuzz target for the PLDM package parser.  The first input byte selects
// fix-ups (valid identifier and revision, valid header CRC) so the fuzzer
// reaches the record and component parsers instead of stopping at the
// identifier check.  The test driver touches every byte the parser hands
// it, so a pointer past the input is caught by ASan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_names.h"
#include <orvek/crc32.h>
#include <orvek/errno.h>
#include <orvek/pldmfw.h>
#include <orvek/string.h>

namespace {

volatile unsigned sink;

void touch(const u8 *p, size_t n)
{
	unsigned s = 0;
	for (size_t i = 0; i < n; i++)
		s += p[i];
	sink = s;
}

bool match(struct pldmfw *, struct pldmfw_record *rec)
{
	struct pldmfw_desc_tlv *d;
	list_for_each_entry(d, &rec->descs, entry)
		touch(d->data, d->size);
	touch(rec->version_string, rec->version_len);
	return true;
}

int send_pkg(struct pldmfw *, const u8 *data, u16 len)
{
	touch(data, len);
	return 0;
}

int send_table(struct pldmfw *, struct pldmfw_component *c, u8 flag)
{
	touch(c->version_string, c->version_len);
	return flag ? 0 : -EINVAL;
}

int flash(struct pldmfw *, struct pldmfw_component *c)
{
	touch(c->component_data, c->component_size);
	return 0;
}

const pldmfw_ops ops = { match, send_pkg, send_table, flash, nullptr };
int fake_device;

const u8 header_id[16] = { 0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
			   0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02 };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
	if (size < 1)
		return 0;
	uint8_t mode = in[0];
	std::vector<uint8_t> buf(in + 1, in + size);

	if ((mode & 1) && buf.size() >= 17) {
		memcpy(buf.data(), header_id, sizeof(header_id));
		buf[16] = 1;
	}
	if ((mode & 2) && buf.size() >= 19) {
		size_t hs = buf[17] | buf[18] << 8;
		if (hs >= 4 && hs <= buf.size()) {
			u32 crc = ~crc32_le(~0U, buf.data(), hs - 4);
			for (int i = 0; i < 4; i++)
				buf[hs - 4 + i] = (uint8_t)(crc >> (8 * i));
		}
	}

	/* An exact-size copy keeps ASan's redzone right after the file. */
	u8 *copy = new u8[buf.size() ? buf.size() : 1];
	if (!buf.empty())
		memcpy(copy, buf.data(), buf.size());
	struct firmware fw = { buf.size(), copy };
	struct pldmfw ctx = { &ops, reinterpret_cast<struct device *>(&fake_device) };
	int ret = pldmfw_flash_image(&ctx, &fw);
	delete[] copy;
	if (ret > 0)
		__builtin_trap();
	return 0;
}
