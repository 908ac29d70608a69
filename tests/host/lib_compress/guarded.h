// Buffers that end right before an inaccessible page: a read or write
// past the end faults, also from code the sanitizer does not instrument
// (the host's compression libraries).
#pragma once
#include <cstddef>
#include <cstdint>

class guarded_buffer {
public:
	explicit guarded_buffer(size_t size);
	~guarded_buffer();
	guarded_buffer(const guarded_buffer &) = delete;
	guarded_buffer &operator=(const guarded_buffer &) = delete;
	uint8_t *data() const { return data_; }
	size_t size() const { return size_; }

private:
	void *map_;
	size_t map_len_;
	uint8_t *data_;
	size_t size_;
};
