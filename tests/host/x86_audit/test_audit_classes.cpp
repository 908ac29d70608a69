// The audit classes of both x86 ABIs, checked against the system-call
// tables: each class table must name exactly the calls of its class, and
// the classification of every number must follow the call's name.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <orvek/audit.h>

namespace {

std::map<int, std::vector<unsigned>> registered;

// Names as the tables give them, without the compatibility prefix.
std::map<unsigned, std::string> names64 = {
#define __SYSCALL(nr, name) {nr, #name},
#define __SYSCALL_NI(nr, name) {nr, #name},
#include "../../../arch/x86/entry/syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI
};

std::map<unsigned, std::string> names32 = {
#define __SYSCALL(nr, name) {nr, #name},
#define __SYSCALL_C(nr, name) {nr, #name},
#define __SYSCALL_NI(nr, name) {nr, #name},
#define __SYSCALL_C_NI(nr, name) {nr, #name},
#include "../../../arch/x86/entry/syscalls/syscall_32.h"
#undef __SYSCALL
#undef __SYSCALL_C
#undef __SYSCALL_NI
#undef __SYSCALL_C_NI
};

std::string bare(std::string n)
{
	if (n.rfind("compat_", 0) == 0)
		n = n.substr(7);
	return n;
}

const std::vector<std::string> dir_names = {"rename", "mkdir", "rmdir", "creat", "link", "unlink", "symlink",
					    "mknod", "mkdirat", "mknodat", "unlinkat", "renameat", "linkat",
					    "symlinkat", "renameat2"};

std::vector<std::string> with_dir(std::vector<std::string> rest)
{
	std::vector<std::string> v = dir_names;
	v.insert(v.end(), rest.begin(), rest.end());
	return v;
}

} // namespace

extern "C" int audit_register_class(int cls, unsigned *list)
{
	std::vector<unsigned> v;

	while (*list != 0xffffffffU)
		v.push_back(*list++);
	registered[cls] = v;
	return 0;
}

TEST(AuditClasses, TablesNameTheirCalls)
{
	registered.clear();
	ASSERT_EQ(audit_classes_init(), 0);
	const struct {
		int cls;
		std::vector<std::string> names;
	} classes[] = {
		{0, dir_names},
		{1, dir_names},
		{2, {"chmod", "fchmod", "chown", "lchown", "fchown", "setxattr", "lsetxattr", "fsetxattr", "removexattr",
		     "lremovexattr", "fremovexattr", "fchownat", "fchmodat", "link", "linkat"}},
		{3, {"chmod", "fchmod", "chown16", "lchown16", "fchown16", "setxattr", "lsetxattr", "fsetxattr",
		     "removexattr", "lremovexattr", "fremovexattr", "fchownat", "fchmodat", "chown", "fchown", "lchown",
		     "link", "linkat"}},
		{4, {"readlink", "quotactl", "listxattr", "llistxattr", "flistxattr", "getxattr", "lgetxattr", "fgetxattr",
		     "readlinkat"}},
		{5, {"readlink", "quotactl", "listxattr", "llistxattr", "flistxattr", "getxattr", "lgetxattr", "fgetxattr",
		     "readlinkat"}},
		{6, with_dir({"acct", "swapon", "quotactl", "truncate", "ftruncate", "bind", "fallocate"})},
		{7, with_dir({"acct", "swapon", "quotactl", "truncate", "ia32_truncate64", "ftruncate", "ia32_ftruncate64",
			      "bind", "ia32_fallocate"})},
		{8, {"kill", "tgkill", "tkill"}},
		{9, {"kill", "tgkill", "tkill"}},
	};
	EXPECT_EQ(registered.size(), 10u);
	for (auto &c : classes) {
		auto &names = c.cls & 1 ? names32 : names64;
		std::vector<std::string> got;

		for (unsigned nr : registered[c.cls])
			got.push_back(names.count(nr) ? bare(names[nr]) : "?");
		EXPECT_EQ(got, c.names) << "class " << c.cls;
	}
}

TEST(AuditClasses, ClassifyEveryCallOfBothAbis)
{
	const std::map<std::string, int> special64 = {
		{"open", 2}, {"openat", 3}, {"openat2", 6}, {"execve", 5}, {"execveat", 5}};
	const std::map<std::string, int> special32 = {{"open", 2},	{"openat", 3}, {"openat2", 6},
						      {"execve", 5}, {"execveat", 5}, {"socketcall", 4}};

	EXPECT_EQ(audit_classify_arch(0x40000003), 1);
	EXPECT_EQ(audit_classify_arch((int)0xc000003e), 0);
	for (unsigned nr = 0; nr < 451; nr++) {
		auto n64 = names64.count(nr) ? bare(names64[nr]) : "";
		auto n32 = names32.count(nr) ? bare(names32[nr]) : "";
		int want64 = special64.count(n64) ? special64.at(n64) : 0;
		int want32 = special32.count(n32) ? special32.at(n32) : 1;

		EXPECT_EQ(audit_classify_syscall((int)0xc000003e, nr), want64) << nr << " " << n64;
		EXPECT_EQ(audit_classify_syscall(0x40000003, nr), want32) << nr << " " << n32;
		EXPECT_EQ(ia32_classify_syscall(nr), want32) << nr << " " << n32;
	}
}
