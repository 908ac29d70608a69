// Cost of moving data through a pseudo-terminal: 1 MiB written to a legacy
// master in 4 KiB pieces and read back raw from its slave. Run under
// "-icount shift=0 -smp 1" (bench/tty), where the time-stamp counter
// advances one per guest instruction, so the figure is instructions per
// MiB. It prints and never fails.
#include <orvek/err.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/root_dev.h>
#include <orvek/string.h>
#include <orvek/tty.h>

namespace {

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

char chunk[4096];
char back[4096];

} // namespace

KTEST(bench_tty, mib_through_a_pty)
{
	loff_t pos = 0;

	init_mknod("/bench_ptyp0", S_IFCHR | 0600, new_encode_dev(MKDEV(PTY_MASTER_MAJOR, 0)));
	init_mknod("/bench_ttyp0", S_IFCHR | 0600, new_encode_dev(MKDEV(PTY_SLAVE_MAJOR, 0)));
	struct file *m = filp_open("/bench_ptyp0", O_RDWR | O_NOCTTY, 0);
	if (IS_ERR(m)) {
		pr_info("bench_tty: no pseudo-terminal (boot with pty.legacy_count=1)\n");
		return;
	}
	struct file *s = filp_open("/bench_ttyp0", O_RDWR | O_NOCTTY, 0);
	if (IS_ERR(s)) {
		filp_close(m, nullptr);
		return;
	}

	struct tty_struct *slave = file_tty(s);
	struct ktermios raw = slave->termios;
	raw.c_iflag = 0;
	raw.c_oflag = 0;
	raw.c_lflag = 0;
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	tty_set_termios(slave, &raw);
	memset(chunk, 'x', sizeof(chunk));

	u64 start = rdtsc_ordered();
	for (int i = 0; i < 256; i++) {
		kernel_write(m, chunk, sizeof(chunk), &pos);
		for (size_t got = 0; got < sizeof(back);) {
			ssize_t n = kernel_read(s, back, sizeof(back) - got, &pos);
			if (n <= 0)
				break;
			got += (size_t)n;
		}
	}
	u64 cost = rdtsc_ordered() - start;
	pr_info("bench_tty: 1 MiB through a pseudo-terminal: %llu instructions\n", (unsigned long long)cost);

	filp_close(s, nullptr);
	filp_close(m, nullptr);
}
