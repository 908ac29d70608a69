#pragma once
// Builds PLDM packages for the tests and the fuzz target.  Offsets to be
// fixed up (record lengths, header size, CRC, component locations) are
// filled in by build(); tests then corrupt the bytes as they need.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pldmtest {

struct Desc {
	uint16_t type;
	std::vector<uint8_t> data;
};

struct Record {
	std::vector<uint8_t> bitmap;	/* bitmap_bits / 8 bytes */
	std::vector<uint8_t> version = { 'r', '1' };
	std::vector<Desc> descs;
	std::vector<uint8_t> package_data;
	int length_adjust = 0;		/* corrupt the record length */
};

struct Component {
	uint16_t identifier;
	std::vector<uint8_t> version = { 'c' };
	std::vector<uint8_t> payload;
	int64_t location_override = -1;
	int64_t size_override = -1;
};

struct Package {
	uint8_t revision = 1;
	uint16_t bitmap_bits = 8;
	std::vector<Record> records;
	std::vector<Component> components;
	int header_size_adjust = 0;
	bool bad_crc = false;
	bool bad_uuid = false;
	uint16_t component_count_override = 0xffff;	/* 0xffff: real count */
	int record_count_override = -1;

	std::vector<uint8_t> build() const;
};

uint32_t crc32_ref(const uint8_t *p, std::size_t n);

}
