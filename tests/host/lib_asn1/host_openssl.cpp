// Uses the host C library and the openssl tool; no kernel names here.
#include "host_openssl.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct temp_dir {
	std::string path;
	temp_dir()
	{
		char tmpl[] = "/tmp/orvek-asn1-XXXXXX";
		if (!mkdtemp(tmpl))
			throw std::runtime_error("mkdtemp failed");
		path = tmpl;
	}
	~temp_dir()
	{
		std::string cmd = "rm -rf '" + path + "'";
		if (std::system(cmd.c_str()) != 0)
			std::fprintf(stderr, "could not remove %s\n", path.c_str());
	}
};

std::string run(const std::string &cmd, int *status)
{
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		throw std::runtime_error("popen failed");
	std::string out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	int st = pclose(p);
	*status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return out;
}

} // namespace

namespace openssl {

std::vector<uint8_t> genconf_der(const std::string &conf)
{
	temp_dir dir;
	const std::string cnf = dir.path + "/in.cnf", der = dir.path + "/out.der";
	std::ofstream(cnf) << conf;
	int status;
	std::string out = run("openssl asn1parse -genconf '" + cnf + "' -out '" + der +
				      "' -noout 2>&1",
			      &status);
	if (status != 0)
		throw std::runtime_error("openssl asn1parse -genconf failed: " + out);
	std::ifstream in(der, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string asn1parse(const std::vector<uint8_t> &der, int *status)
{
	temp_dir dir;
	const std::string f = dir.path + "/in.der";
	std::ofstream(f, std::ios::binary)
		.write(reinterpret_cast<const char *>(der.data()), (std::streamsize)der.size());
	return run("openssl asn1parse -inform DER -in '" + f + "' 2>&1", status);
}

} // namespace openssl
