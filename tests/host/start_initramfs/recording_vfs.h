// A recording stand-in for the VFS's in-kernel file calls: an in-memory
// tree of what the unpacker created, and the calls in order.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rvfs {
struct node {
	unsigned mode = 0;  // type and permission bits
	unsigned uid = 0, gid = 0;
	long long mtime = -1;
	std::string data;    // file contents
	std::string target;  // symbolic link target
	unsigned rdev = 0;   // portable encoding, as init_mknod takes it
	int id = 0;          // shared by hard links
};
extern std::map<std::string, node> tree;
extern std::vector<std::string> calls;
// Makes kernel_write fail with this error from now on (0: succeed).
extern int write_error;
void reset();
} // namespace rvfs
