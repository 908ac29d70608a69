// The archive built into the image, unpacked before the RAM disk: the
// directories "dev" and "root" and the console device node, with the
// build time as their modification time. 512 bytes, NUL-padded.
#include <orvek/init.h>
#include <orvek/types.h>

#include <orvek/initrd.h>

namespace {

// The build time in seconds since 1970 (UTC builds), from the compiler's
// __DATE__ ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss").
constexpr long build_epoch()
{
	const char *d = __DATE__, *t = __TIME__;
	const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
	int mon = 0;
	for (int i = 0; i < 12; i++)
		if (months[3 * i] == d[0] && months[3 * i + 1] == d[1] && months[3 * i + 2] == d[2])
			mon = i;
	int day = (d[4] == ' ' ? 0 : d[4] - '0') * 10 + (d[5] - '0');
	int year = (d[7] - '0') * 1000 + (d[8] - '0') * 100 + (d[9] - '0') * 10 + (d[10] - '0');
	// Days from the civil date.
	int y = year - (mon < 2);
	int era = y / 400;
	int yoe = y - era * 400;
	int mp = (mon + 9) % 12;
	int doy = (153 * mp + 2) / 5 + day - 1;
	int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	long days = (long)era * 146097 + doe - 719468;
	long secs = ((t[0] - '0') * 10 + (t[1] - '0')) * 3600 + ((t[3] - '0') * 10 + (t[4] - '0')) * 60 +
		    (t[6] - '0') * 10 + (t[7] - '0');
	return days * 86400 + secs;
}

constexpr size_t initramfs_size = sizeof(((struct builtin_initramfs *)nullptr)->data);

struct builder {
	struct builtin_initramfs image = {};
	size_t len = 0;

	constexpr void put(char c)
	{
		image.data[len++] = c;
	}

	constexpr void hex8(unsigned long v)
	{
		for (int i = 7; i >= 0; i--) {
			unsigned d = (v >> (4 * i)) & 0xf;
			put((char)(d < 10 ? '0' + d : 'A' + d - 10));
		}
	}

	constexpr void entry(const char *name, unsigned long ino, unsigned long mode, unsigned long nlink,
			     unsigned long rmaj, unsigned long rmin)
	{
		size_t name_len = 0;
		while (name[name_len])
			name_len++;
		name_len++;
		for (const char *m = "070701"; *m; m++)
			put(*m);
		const unsigned long fields[13] = {ino, mode, 0, 0, nlink, (unsigned long)build_epoch(), 0, 0, 0,
						  rmaj, rmin, name_len, 0};
		for (unsigned long f : fields)
			hex8(f);
		for (size_t i = 0; i < name_len; i++)
			put(name[i]);
		while (len & 3)
			put(0);
	}
};

constexpr builder make_initramfs()
{
	builder b;
	b.entry("dev", 1, 040755, 2, 0, 0);
	b.entry("dev/console", 2, 020600, 1, 5, 1);
	b.entry("root", 3, 040700, 2, 0, 0);
	b.entry("TRAILER!!!", 0, 0, 1, 0, 0);
	return b;
}

constexpr builder built = make_initramfs();
static_assert(built.len == 480 && initramfs_size == 512);

} // namespace

extern "C" __initconst const struct builtin_initramfs builtin_initramfs = built.image;
