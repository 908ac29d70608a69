#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include "tools_ref.h"

namespace ref {

static std::string temp_dir()
{
	static std::string dir = [] {
		char tmpl[] = "/tmp/orvek-compress-XXXXXX";
		if (!mkdtemp(tmpl))
			throw std::runtime_error("mkdtemp");
		static std::string made = tmpl;
		std::atexit([] { rmdir(made.c_str()); });
		return made;
	}();
	return dir;
}

std::vector<uint8_t> run_tool(const std::string &command, const std::vector<uint8_t> &input)
{
	std::string in = temp_dir() + "/in", out = temp_dir() + "/out";
	{
		std::ofstream f(in, std::ios::binary | std::ios::trunc);
		f.write(reinterpret_cast<const char *>(input.data()), input.size());
	}
	std::string cmd = command + " < " + in + " > " + out;
	int rc = std::system(cmd.c_str());
	EXPECT_EQ(rc, 0) << cmd;
	std::ifstream f(out, std::ios::binary);
	std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	std::remove(in.c_str());
	std::remove(out.c_str());
	return v;
}

} // namespace ref
