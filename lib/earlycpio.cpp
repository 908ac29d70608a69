// Search of cpio "newc" archives in memory. Every header lies on a 4-byte
// boundary of the address; zero bytes between archives are padding. All
// sizes come from the image and are checked against its end before use.
#include <orvek/earlycpio.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/string.h>

enum cpio_fields {
	C_MAGIC,
	C_INO,
	C_MODE,
	C_UID,
	C_GID,
	C_NLINK,
	C_MTIME,
	C_FILESIZE,
	C_MAJ,
	C_MIN,
	C_RMAJ,
	C_RMIN,
	C_NAMESIZE,
	C_CHKSUM,
	C_NFIELDS
};

#define CPIO_HEADER_SIZE 110
#define S_IFMT 0170000
#define S_IFREG 0100000

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c |= 0x20;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	const size_t mypathsize = strlen(path);
	struct cpio_data cd = {nullptr, 0, ""};
	const char *p;
	unsigned long ch[C_NFIELDS];
	const char *const start = static_cast<const char *>(data);

	p = start;
	while (len > CPIO_HEADER_SIZE) {
		if (!*p) {
			// Padding between archives.
			p += 4;
			len -= 4;
			continue;
		}

		const char *q = p;
		for (int i = 0; i < C_NFIELDS; i++) {
			unsigned long v = 0;
			int digits = i == C_MAGIC ? 6 : 8;
			while (digits--) {
				int x = hex_digit(*q++);
				if (x < 0)
					return cd;
				v = (v << 4) | x;
			}
			ch[i] = v;
		}
		if (ch[C_MAGIC] != 0x070701 && ch[C_MAGIC] != 0x070702)
			return cd;
		p += CPIO_HEADER_SIZE;
		len -= CPIO_HEADER_SIZE;

		// The name, then the data and the next header, each on a
		// 4-byte boundary; anything reaching past the image, or
		// wrapping, ends the search.
		uintptr_t here = (uintptr_t)p;
		uintptr_t dpos = ALIGN(here + ch[C_NAMESIZE], 4);
		uintptr_t npos = ALIGN(dpos + ch[C_FILESIZE], 4);
		if (npos > here + len || dpos < here || npos < dpos)
			return cd;
		const char *dptr = p + (dpos - here);
		const char *nptr = p + (npos - here);

		if ((ch[C_MODE] & S_IFMT) == S_IFREG && ch[C_NAMESIZE] >= mypathsize &&
		    !memcmp(p, path, mypathsize)) {
			if (nextoff)
				*nextoff = (long)nptr - (long)start;
			// The rest of the name, never read past its size.
			size_t rest = ch[C_NAMESIZE] - mypathsize;
			if (rest > MAX_CPIO_FILE_NAME - 1) {
				pr_warn("File %.*s exceeding MAX_CPIO_FILE_NAME [%d]\n", (int)ch[C_NAMESIZE], p,
					MAX_CPIO_FILE_NAME);
			}
			size_t n = strnlen(p + mypathsize, min_t(size_t, rest, MAX_CPIO_FILE_NAME - 1));
			memcpy(cd.name, p + mypathsize, n);
			cd.name[n] = '\0';
			cd.data = const_cast<char *>(dptr);
			cd.size = ch[C_FILESIZE];
			return cd;
		}
		len -= (nptr - p);
		p = nptr;
	}
	return cd;
}
