// Host-side reference (standard library only).
#include "pldm_package.h"

namespace pldmtest {

uint32_t crc32_ref(const uint8_t *p, std::size_t n)
{
	uint32_t crc = 0xffffffffu;
	for (std::size_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

static void put16(std::vector<uint8_t> &v, uint16_t x) { v.push_back(x & 0xff); v.push_back(x >> 8); }
static void put32(std::vector<uint8_t> &v, uint32_t x) { put16(v, x & 0xffff); put16(v, x >> 16); }
static void set16(std::vector<uint8_t> &v, std::size_t at, uint16_t x) { v[at] = x & 0xff; v[at + 1] = x >> 8; }
static void set32(std::vector<uint8_t> &v, std::size_t at, uint32_t x) { set16(v, at, x & 0xffff); set16(v, at + 2, x >> 16); }

std::vector<uint8_t> Package::build() const
{
	static const uint8_t uuid[16] = { 0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
					  0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02 };
	std::vector<uint8_t> v(uuid, uuid + 16);
	if (bad_uuid)
		v[5] ^= 1;
	v.push_back(revision);
	put16(v, 0);			/* header size, fixed below */
	v.resize(v.size() + 13, 0);	/* release date */
	put16(v, bitmap_bits);
	v.push_back(1);			/* ASCII */
	v.push_back(3);
	v.insert(v.end(), { 'p', 'k', 'g' });
	v.push_back(record_count_override >= 0 ? (uint8_t)record_count_override : (uint8_t)records.size());

	for (const auto &r : records) {
		std::size_t start = v.size();
		put16(v, 0);
		v.push_back((uint8_t)r.descs.size());
		put32(v, 0);
		v.push_back(1);
		v.push_back((uint8_t)r.version.size());
		put16(v, (uint16_t)r.package_data.size());
		std::vector<uint8_t> bm = r.bitmap;
		bm.resize(bitmap_bits / 8, 0);
		v.insert(v.end(), bm.begin(), bm.end());
		v.insert(v.end(), r.version.begin(), r.version.end());
		for (const auto &d : r.descs) {
			put16(v, d.type);
			put16(v, (uint16_t)d.data.size());
			v.insert(v.end(), d.data.begin(), d.data.end());
		}
		v.insert(v.end(), r.package_data.begin(), r.package_data.end());
		set16(v, start, (uint16_t)(v.size() - start + r.length_adjust));
	}

	put16(v, component_count_override != 0xffff ? component_count_override : (uint16_t)components.size());
	std::vector<std::size_t> loc_at;
	for (const auto &c : components) {
		put16(v, 0x000a);
		put16(v, c.identifier);
		put32(v, 0x1000 + c.identifier);
		put16(v, 0);
		put16(v, 0);
		loc_at.push_back(v.size());
		put32(v, 0);
		put32(v, 0);
		v.push_back(1);
		v.push_back((uint8_t)c.version.size());
		v.insert(v.end(), c.version.begin(), c.version.end());
	}
	std::size_t header_size = v.size() + 4;
	set16(v, 17, (uint16_t)(header_size + header_size_adjust));
	uint32_t crc = crc32_ref(v.data(), v.size());
	put32(v, bad_crc ? crc ^ 1 : crc);

	for (std::size_t i = 0; i < components.size(); i++) {
		const auto &c = components[i];
		std::size_t loc = v.size();
		v.insert(v.end(), c.payload.begin(), c.payload.end());
		set32(v, loc_at[i], c.location_override >= 0 ? (uint32_t)c.location_override : (uint32_t)loc);
		set32(v, loc_at[i] + 4, c.size_override >= 0 ? (uint32_t)c.size_override : (uint32_t)c.payload.size());
	}
	/* Locations were written after the CRC was taken: recompute it. */
	uint32_t crc2 = crc32_ref(v.data(), header_size - 4);
	set32(v, header_size - 4, bad_crc ? crc2 ^ 1 : crc2);
	return v;
}

}
