#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "guarded.h"

guarded_buffer::guarded_buffer(size_t size) : size_(size)
{
	size_t page = sysconf(_SC_PAGESIZE);
	size_t body = (size + page - 1) / page * page;
	map_len_ = body + page;
	map_ = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (map_ == MAP_FAILED)
		throw std::runtime_error("mmap");
	if (mprotect(static_cast<uint8_t *>(map_) + body, page, PROT_NONE))
		throw std::runtime_error("mprotect");
	data_ = static_cast<uint8_t *>(map_) + body - size;
}

guarded_buffer::~guarded_buffer()
{
	munmap(map_, map_len_);
}
