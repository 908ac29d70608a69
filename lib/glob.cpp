// Shell-style pattern matching without recursion: only the most recent '*'
// is kept for backtracking, which is enough because a later '*' can match
// anything an earlier one could.
#include <orvek/glob.h>

namespace {

// The string ends at its NUL or at end, whichever comes first; a byte at
// or past the end reads as NUL.
inline unsigned char byte_at(const char *s, const char *end)
{
	return s < end ? (unsigned char)*s : 0;
}

bool glob_match_str(const char *pat, const char *str, const char *end)
{
	const char *back_pat = nullptr;
	const char *back_str = nullptr;

	for (;;) {
		unsigned char c = byte_at(str++, end);
		unsigned char d = (unsigned char)*pat++;

		switch (d) {
		case '?':
			if (c == '\0')
				return false;
			break;
		case '*':
			if (*pat == '\0')
				return true;
			back_pat = pat;
			back_str = --str;
			break;
		case '[': {
			// A class never matches the end of the string, not even
			// an inverted one.
			if (c == '\0')
				return false;
			bool match = false;
			bool inverted = *pat == '!';
			const char *cls = pat + inverted;
			unsigned char a = (unsigned char)*cls++;

			// A ']' first in the class is a member; a class with no
			// closing ']' makes the '[' an ordinary byte.
			do {
				unsigned char b = a;

				if (a == '\0')
					goto literal;
				if (cls[0] == '-' && cls[1] != ']') {
					b = (unsigned char)cls[1];
					if (b == '\0')
						goto literal;
					cls += 2;
				}
				match |= a <= c && c <= b;
			} while ((a = (unsigned char)*cls++) != ']');

			if (match == inverted)
				goto backtrack;
			pat = cls;
			break;
		}
		case '\\':
			d = (unsigned char)*pat++;
			[[fallthrough]];
		default:
		literal:
			if (c == d) {
				if (d == '\0')
					return true;
				break;
			}
		backtrack:
			if (c == '\0' || !back_pat)
				return false;
			pat = back_pat;
			str = ++back_str;
			break;
		}
	}
}

} // namespace

bool glob_match(const char *pat, const char *str)
{
	return glob_match_str(pat, str, (const char *)~(uintptr_t)0);
}

bool glob_match_len(const char *pat, const char *str, size_t len)
{
	uintptr_t s = (uintptr_t)str;
	uintptr_t e = s + len < s ? ~(uintptr_t)0 : s + len;

	return glob_match_str(pat, str, (const char *)e);
}
