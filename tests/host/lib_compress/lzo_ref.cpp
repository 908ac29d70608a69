#include <lzo/lzo1x.h>

#include <stdexcept>

#include "lzo_ref.h"

namespace ref {

static void init()
{
	static bool done = [] {
		if (lzo_init() != LZO_E_OK)
			throw std::runtime_error("lzo_init");
		return true;
	}();
	(void)done;
}

static std::vector<uint8_t> compress(const std::vector<uint8_t> &in, bool best)
{
	init();
	std::vector<uint8_t> out(in.size() + in.size() / 16 + 64 + 3);
	std::vector<uint8_t> wrk(best ? LZO1X_999_MEM_COMPRESS : LZO1X_1_MEM_COMPRESS);
	lzo_uint len = out.size();
	int r = best ? lzo1x_999_compress(in.data(), in.size(), out.data(), &len, wrk.data())
		     : lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk.data());
	if (r != LZO_E_OK)
		throw std::runtime_error("liblzo2 compress");
	out.resize(len);
	return out;
}

std::vector<uint8_t> lzo1x_1(const std::vector<uint8_t> &in)
{
	return compress(in, false);
}

std::vector<uint8_t> lzo1x_999(const std::vector<uint8_t> &in)
{
	return compress(in, true);
}

bool lzo1x_decompress(const uint8_t *in, size_t len, std::vector<uint8_t> &out, size_t capacity)
{
	init();
	out.resize(capacity);
	lzo_uint olen = capacity;
	int r = lzo1x_decompress_safe(in, len, out.data(), &olen, nullptr);
	out.resize(olen);
	return r == LZO_E_OK;
}

} // namespace ref
