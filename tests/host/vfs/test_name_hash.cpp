// The salted name hash and the dentry name compare (the inline code the
// walk and the cache share): the walk's component
// hash equals the hash of the same bytes, and no byte past a name's end
// is ever read (names are placed to end at an inaccessible page).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kernel_names.h"

#include <orvek/dcache.h>
#include <orvek/stringhash.h>

namespace {

const void *const kSalt = reinterpret_cast<const void *>(0xffff888012345678UL);

const char *const kNames[] = {
	"", "a", "ab", "abc", "abcdefg", "abcdefgh", "abcdefghi", "0123456789abcdef",
	"0123456789abcdef0", "lib", "x86_64-linux-gnu", "a-name-that-spans-several-words-of-text",
};

// A name copied so that its last byte (the terminator, or the last
// character when terminated is false) is the last accessible byte.
class GuardedName {
public:
	GuardedName(const std::string &s, bool terminated)
	{
		page_ = sysconf(_SC_PAGESIZE);
		base_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		EXPECT_NE(base_, MAP_FAILED);
		EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
		size_t n = s.size() + (terminated ? 1 : 0);
		ptr_ = base_ + page_ - n;
		__builtin_memcpy(ptr_, s.c_str(), n);
	}
	~GuardedName() { munmap(base_, 2 * page_); }
	const char *get() const { return ptr_; }

private:
	long page_;
	char *base_;
	char *ptr_;
};

TEST(NameHash, WalkComponentMatchesWholeNameTable)
{
	for (const char *name : kNames) {
		SCOPED_TRACE(name);
		unsigned len = __builtin_strlen(name);
		u32 full = name_hash_bytes(kSalt, name, len);
		u64 hs = name_hash_until_nul(kSalt, name);
		EXPECT_EQ(hashlen_len(hs), len);
		EXPECT_EQ(hashlen_hash(hs), full);
		std::string comp = std::string(name) + "/next";
		u64 hn = name_hash_component(kSalt, comp.c_str());
		EXPECT_EQ(hashlen_len(hn), len);
		EXPECT_EQ(hashlen_hash(hn), full);
	}
}

TEST(NameHash, SaltAndBytesChangeTheHash)
{
	const void *other = reinterpret_cast<const void *>(0xffff888012345680UL);
	EXPECT_NE(name_hash_bytes(kSalt, "abc", 3), name_hash_bytes(other, "abc", 3));
	EXPECT_NE(name_hash_bytes(kSalt, "abcdefgh", 8), name_hash_bytes(kSalt, "abcdefgi", 8));
	// Bytes past len never count.
	EXPECT_EQ(name_hash_bytes(kSalt, "abcXYZ", 3), name_hash_bytes(kSalt, "abcQRS", 3));
	EXPECT_EQ(hashlen_len(name_hash_until_nul(kSalt, "abc")), 3u);
}

TEST(NameHash, NamesEndingAtAGuardPage)
{
	for (const char *name : kNames) {
		SCOPED_TRACE(name);
		std::string s(name);
		GuardedName g(s, true);
		u32 full = name_hash_bytes(kSalt, name, s.size());
		EXPECT_EQ(hashlen_hash(name_hash_until_nul(kSalt, g.get())), full);
		EXPECT_EQ(hashlen_hash(name_hash_component(kSalt, g.get())), full);
		GuardedName raw(s, false);
		EXPECT_EQ(name_hash_bytes(kSalt, raw.get(), s.size()), full);
	}
}

TEST(NameHash, CompareAtAGuardPage)
{
	for (const char *name : kNames) {
		SCOPED_TRACE(name);
		std::string s(name);
		GuardedName a(s, false), b(s, false);
		EXPECT_EQ(dentry_string_cmp(reinterpret_cast<const unsigned char *>(a.get()),
					    reinterpret_cast<const unsigned char *>(b.get()), s.size()),
			  0);
		if (!s.empty()) {
			std::string t = s;
			t.back() ^= 1;
			GuardedName c(t, false);
			EXPECT_NE(dentry_string_cmp(reinterpret_cast<const unsigned char *>(a.get()),
						    reinterpret_cast<const unsigned char *>(c.get()), s.size()),
				  0);
		}
	}
}

} // namespace
