// Builds attribute streams byte by byte, malformed ones included, and
// parses them from an exactly sized heap copy so that ASan sees any read
// past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

struct Stream {
	std::vector<uint8_t> b;

	// An attribute; nla_len is 4 + payload unless given.
	Stream &attr(uint16_t type, const std::vector<uint8_t> &payload, int nla_len = -1)
	{
		uint16_t len = nla_len < 0 ? uint16_t(4 + payload.size()) : uint16_t(nla_len);
		b.push_back(len & 0xff);
		b.push_back(len >> 8);
		b.push_back(type & 0xff);
		b.push_back(type >> 8);
		b.insert(b.end(), payload.begin(), payload.end());
		while (b.size() % 4)
			b.push_back(0);
		return *this;
	}
	Stream &u32(uint16_t type, uint32_t v)
	{
		std::vector<uint8_t> p(4);
		memcpy(p.data(), &v, 4);
		return attr(type, p);
	}
	Stream &str(uint16_t type, const char *s, bool nul)
	{
		std::vector<uint8_t> p(s, s + strlen(s));
		if (nul)
			p.push_back(0);
		return attr(type, p);
	}
	Stream &nest(uint16_t type, const Stream &inner, bool flag = true)
	{
		return attr(type | (flag ? 0x8000 : 0), inner.b);
	}
	Stream &raw(const std::vector<uint8_t> &bytes)
	{
		b.insert(b.end(), bytes.begin(), bytes.end());
		return *this;
	}
	// Drops the last n bytes (truncates a stream).
	Stream &cut(size_t n)
	{
		b.erase(b.end() - (n < b.size() ? n : b.size()), b.end());
		return *this;
	}
};

// An exactly sized, suitably aligned heap copy of a stream.
struct Wire {
	std::unique_ptr<uint8_t[]> p;
	int len;
	explicit Wire(const Stream &s) : p(new uint8_t[s.b.size() ? s.b.size() : 1]), len(int(s.b.size()))
	{
		if (len)
			memcpy(p.get(), s.b.data(), len);
	}
	const struct nlattr *head() const { return reinterpret_cast<const struct nlattr *>(p.get()); }
	long offset(const void *a) const { return a ? long(static_cast<const uint8_t *>(a) - p.get()) : -1; }
};
