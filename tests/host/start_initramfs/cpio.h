// Builds cpio "newc"/"crc" archives and gzip members for the tests.
#pragma once

#include <string>
#include <zlib.h>

namespace cpio {

struct entry {
	std::string name;
	unsigned mode;
	std::string data;  // file data or symbolic-link target
	unsigned long ino = 0;
	unsigned nlink = 1;
	long mtime = 1000;
	unsigned rmaj = 0, rmin = 0;
	unsigned long namesize = 0;  // 0: name length + 1
	long check = -1;	     // crc format: -1 computes the sum
};

inline std::string hex8(unsigned long v)
{
	char b[9];
	snprintf(b, sizeof(b), "%08lX", v);
	return b;
}

inline void pad4(std::string &s)
{
	while (s.size() % 4)
		s.push_back('\0');
}

inline std::string header(const entry &e, const char *magic)
{
	unsigned long sum = 0;
	for (unsigned char c : e.data)
		sum += c;
	std::string h = magic;
	unsigned long fields[13] = {e.ino, e.mode, 0, 0, e.nlink, (unsigned long)e.mtime, e.data.size(), 0, 0,
				    e.rmaj, e.rmin, e.namesize ? e.namesize : e.name.size() + 1,
				    e.check >= 0 ? (unsigned long)e.check : (std::string(magic) == "070702" ? sum : 0)};
	for (unsigned long f : fields)
		h += hex8(f);
	return h;
}

inline std::string archive(const std::vector<entry> &entries, const char *magic = "070701", bool trailer = true)
{
	std::string out;
	auto add = [&](const entry &e) {
		out += header(e, magic);
		out += e.name;
		out.push_back('\0');
		pad4(out);
		out += e.data;
		pad4(out);
	};
	for (auto &e : entries)
		add(e);
	if (trailer)
		add({"TRAILER!!!", 0, ""});
	return out;
}

inline std::string gzip(const std::string &in)
{
	z_stream zs = {};
	deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
	std::string out(deflateBound(&zs, in.size()) + 64, '\0');
	zs.next_in = (Bytef *)in.data();
	zs.avail_in = in.size();
	zs.next_out = (Bytef *)out.data();
	zs.avail_out = out.size();
	deflate(&zs, Z_FINISH);
	out.resize(zs.total_out);
	deflateEnd(&zs);
	return out;
}

} // namespace cpio
