// Unpacking of the initial RAM file system: cpio "newc" and "crc"
// archives, optionally compressed and concatenated, written into the root
// through the VFS's in-kernel file calls.
//
// All unpacker state below is private to the one asynchronous work item
// that unpacks, so it needs no lock. Data that lies whole in the current
// input chunk is used in place; a header or name is assembled in its
// buffer only when it spans two chunks.
#include <arch/mm_init.h>
#include <arch/pgtable.h>
#include <orvek/async.h>
#include <orvek/crash_core.h>
#include <orvek/decompress/generic.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/init_syscalls.h>
#include <orvek/initrd.h>
#include <orvek/kstrtox.h>
#include <orvek/list.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/root_dev.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/task_work.h>

#define PATH_MAX 4096
#define N_ALIGN(len) ((((len) + 1) & ~3) + 2)
#define CPIO_HDR_SIZE 110

static char *message;

static void error(const char *x)
{
	if (!message)
		message = (char *)x;
}

static void panic_show_mem(const char *msg)
{
	panic("%s", msg);
}

// Hard links: the first name seen for (ino, minor, major, type).
static struct hash {
	int ino, minor, major;
	umode_t mode;
	struct hash *next;
	char name[N_ALIGN(PATH_MAX)];
} *head[32];

static inline int hash(int major, int minor, int ino)
{
	unsigned long tmp = ino + minor + (major << 3);
	tmp += tmp >> 5;
	return tmp & 31;
}

static char *find_link(int major, int minor, int ino, umode_t mode, char *name)
{
	struct hash **p, *q;
	for (p = head + hash(major, minor, ino); *p; p = &(*p)->next) {
		if ((*p)->ino != ino)
			continue;
		if ((*p)->minor != minor)
			continue;
		if ((*p)->major != major)
			continue;
		if (((*p)->mode ^ mode) & S_IFMT)
			continue;
		return (*p)->name;
	}
	q = (struct hash *)kmalloc(sizeof(struct hash), GFP_KERNEL);
	if (!q)
		panic_show_mem("can't allocate link hash entry");
	q->major = major;
	q->minor = minor;
	q->ino = ino;
	q->mode = mode;
	strcpy(q->name, name);
	q->next = nullptr;
	*p = q;
	return nullptr;
}

static void free_hash(void)
{
	for (struct hash **p = head; p < head + 32; p++) {
		while (*p) {
			struct hash *q = *p;
			*p = q->next;
			kfree(q);
		}
	}
}

static void do_utime(char *filename, s64 mtime)
{
	struct timespec64 t[2] = {{mtime, 0}, {mtime, 0}};
	init_utimes(filename, t);
}

static void do_utime_path(const struct path *path, s64 mtime)
{
	struct timespec64 t[2] = {{mtime, 0}, {mtime, 0}};
	vfs_utimes(path, t);
}

// Directory times are applied last, after the files in them exist.
struct dir_entry {
	struct list_head list;
	s64 mtime;
	char name[];
};
static LIST_HEAD(dir_list);

static void dir_add(const char *name, s64 mtime)
{
	size_t nlen = strlen(name) + 1;
	struct dir_entry *de = (struct dir_entry *)kmalloc(sizeof(struct dir_entry) + nlen, GFP_KERNEL);
	if (!de)
		panic_show_mem("can't allocate dir_entry buffer");
	INIT_LIST_HEAD(&de->list);
	strscpy(de->name, name, nlen);
	de->mtime = mtime;
	list_add(&de->list, &dir_list);
}

static void dir_utime(void)
{
	struct dir_entry *de, *tmp;
	list_for_each_entry_safe(de, tmp, &dir_list, list) {
		list_del(&de->list);
		do_utime(de->name, de->mtime);
		kfree(de);
	}
}

static s64 mtime;

// Fields of the cpio header being processed.
static unsigned long ino, major, minor, nlink;
static umode_t mode;
static unsigned long body_len, name_len;
static uid_t uid;
static gid_t gid;
static unsigned rdev;
static u32 hdr_csum;

static void parse_header(char *s)
{
	unsigned long parsed[13];
	char buf[9];
	buf[8] = '\0';
	s += 6;
	for (int i = 0; i < 13; i++, s += 8) {
		memcpy(buf, s, 8);
		parsed[i] = simple_strtoul(buf, nullptr, 16);
	}
	ino = parsed[0];
	mode = parsed[1];
	uid = parsed[2];
	gid = parsed[3];
	nlink = parsed[4];
	mtime = parsed[5];
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	rdev = new_encode_dev(MKDEV(parsed[9], parsed[10]));
	name_len = parsed[11];
	hdr_csum = parsed[12];
}

static enum state {
	Start,
	Collect,
	GotHeader,
	SkipIt,
	GotName,
	CopyFile,
	GotSymlink,
	Reset
} state, next_state;

static char *victim;
static unsigned long byte_count;
static loff_t this_header, next_header;

static inline void eat(unsigned n)
{
	victim += n;
	this_header += n;
	byte_count -= n;
}

static char *collected;
static long remains;
static char *collect;

static void read_into(char *buf, unsigned size, enum state next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = size;
		next_state = next;
		state = Collect;
	}
}

static char *header_buf, *symlink_buf, *name_buf;

static int do_start(void)
{
	read_into(header_buf, CPIO_HDR_SIZE, GotHeader);
	return 0;
}

static int do_collect(void)
{
	unsigned long n = remains;
	if (byte_count < n)
		n = byte_count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	if ((remains -= n) != 0)
		return 1;
	state = next_state;
	return 0;
}

static bool csum_present;

static int do_header(void)
{
	if (!memcmp(collected, "070701", 6)) {
		csum_present = false;
	} else if (!memcmp(collected, "070702", 6)) {
		csum_present = true;
	} else {
		if (memcmp(collected, "070707", 6) == 0)
			error("incorrect cpio method used: use -H newc option");
		else
			error("no cpio magic");
		return 1;
	}
	parse_header(collected);
	next_header = this_header + N_ALIGN(name_len) + body_len;
	next_header = (next_header + 3) & ~3;
	state = SkipIt;
	next_state = Reset;
	if (name_len <= 0 || name_len > PATH_MAX)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > PATH_MAX)
			return 0;
		collect = collected = symlink_buf;
		remains = N_ALIGN(name_len) + body_len;
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(name_len), GotName);
	return 0;
}

static int do_skip(void)
{
	if (this_header + (loff_t)byte_count < next_header) {
		eat(byte_count);
		return 1;
	}
	eat(next_header - this_header);
	state = next_state;
	return 0;
}

static int do_reset(void)
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

static void clean_path(char *path, umode_t fmode)
{
	struct kstat st;
	if (!init_stat(path, &st, AT_SYMLINK_NOFOLLOW) && (st.mode ^ fmode) & S_IFMT) {
		if (S_ISDIR(st.mode))
			init_rmdir(path);
		else
			init_unlink(path);
	}
}

static int maybe_link(void)
{
	if (nlink >= 2) {
		char *old = find_link(major, minor, ino, mode, collected);
		if (old) {
			clean_path(collected, 0);
			return (init_link(old, collected) < 0) ? -1 : 1;
		}
	}
	return 0;
}

static struct file *wfile;
static loff_t wfile_pos;
static u32 io_csum;

static ssize_t xwrite(struct file *file, const unsigned char *p, size_t count, loff_t *pos)
{
	ssize_t out = 0;

	while (count) {
		ssize_t rv = kernel_write(file, p, count, pos);
		if (rv < 0) {
			if (rv == -EINTR || rv == -EAGAIN)
				continue;
			return out ? out : rv;
		} else if (rv == 0) {
			break;
		}
		if (csum_present) {
			for (ssize_t i = 0; i < rv; i++)
				io_csum += p[i];
		}
		p += rv;
		out += rv;
		count -= rv;
	}
	return out;
}

static int do_name(void)
{
	state = SkipIt;
	next_state = Reset;

	if (collected[name_len - 1] != '\0') {
		printk(KERN_ERR "initramfs name without nulterm: %.*s\n", (int)name_len, collected);
		error("malformed archive");
		return 1;
	}
	if (strcmp(collected, "TRAILER!!!") == 0) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link();
		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT | O_LARGEFILE;
			if (ml != 1)
				openflags |= O_TRUNC;
			wfile = filp_open(collected, openflags, mode);
			if (IS_ERR(wfile))
				return 0;
			wfile_pos = 0;
			io_csum = 0;
			vfs_fchown(wfile, uid, gid);
			vfs_fchmod(wfile, mode);
			if (body_len)
				vfs_truncate(&wfile->f_path, body_len);
			state = CopyFile;
		}
	} else if (S_ISDIR(mode)) {
		init_mkdir(collected, mode);
		init_chown(collected, uid, gid, 0);
		init_chmod(collected, mode);
		dir_add(collected, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			init_mknod(collected, mode, rdev);
			init_chown(collected, uid, gid, 0);
			init_chmod(collected, mode);
			do_utime(collected, mtime);
		}
	}
	return 0;
}

static int do_copy(void)
{
	if (byte_count >= body_len) {
		if (xwrite(wfile, (const unsigned char *)victim, body_len, &wfile_pos) != (ssize_t)body_len)
			error("write error");
		do_utime_path(&wfile->f_path, mtime);
		fput(wfile);
		if (csum_present && io_csum != hdr_csum)
			error("bad data checksum");
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	if (xwrite(wfile, (const unsigned char *)victim, byte_count, &wfile_pos) != (ssize_t)byte_count)
		error("write error");
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

static int do_symlink(void)
{
	if (collected[name_len - 1] != '\0') {
		printk(KERN_ERR "initramfs symlink without nulterm: %.*s\n", (int)name_len, collected);
		error("malformed archive");
		return 1;
	}
	collected[N_ALIGN(name_len) + body_len] = '\0';
	clean_path(collected, 0);
	init_symlink(collected + N_ALIGN(name_len), collected);
	init_chown(collected, uid, gid, AT_SYMLINK_NOFOLLOW);
	do_utime(collected, mtime);
	state = SkipIt;
	next_state = Reset;
	return 0;
}

static int (*const actions[])(void) = {
	do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset,
};

static long write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;
	while (!actions[state]())
		;
	return len - byte_count;
}

static long flush_buffer(void *bufv, unsigned long len)
{
	char *buf = (char *)bufv;
	long written;
	long origLen = len;
	if (message)
		return -1;
	while ((written = write_buffer(buf, len)) < (long)len && !message) {
		char c = buf[written];
		if (c == '0') {
			buf += written;
			len -= written;
			state = Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			state = Reset;
		} else {
			error("junk within compressed archive");
		}
	}
	return origLen;
}

static long my_inptr;

// An uncompressed buffer must not end inside an entry: the entry's file
// would stand at full length with a zero tail (or its name would be lost).
static bool ends_inside_entry(void)
{
	return state != Start && state != Reset && !(state == SkipIt && next_state == Reset && this_header >= next_header);
}

extern "C" char *unpack_to_rootfs(char *buf, unsigned long len)
{
	long written;
	decompress_fn decompress;
	const char *compress_name;

	header_buf = (char *)kmalloc(CPIO_HDR_SIZE, GFP_KERNEL);
	symlink_buf = (char *)kmalloc(PATH_MAX + N_ALIGN(PATH_MAX) + 1, GFP_KERNEL);
	name_buf = (char *)kmalloc(N_ALIGN(PATH_MAX), GFP_KERNEL);
	if (!header_buf || !symlink_buf || !name_buf)
		panic_show_mem("can't allocate buffers");

	state = Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		loff_t saved_offset = this_header;
		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			written = write_buffer(buf, len);
			buf += written;
			len -= written;
			if (!len && !message && ends_inside_entry())
				error("malformed archive");
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		decompress = decompress_method((const unsigned char *)buf, len, &compress_name);
		if (compress_name)
			printk(KERN_DEBUG "Detected %s compressed data\n", compress_name);
		if (decompress) {
			int res = decompress((unsigned char *)buf, len, nullptr, flush_buffer, nullptr, &my_inptr, error);
			if (res)
				error("decompressor failed");
		} else {
			error("invalid magic at start of compressed archive");
		}
		if (state != Reset)
			error("junk at the end of compressed archive");
		this_header = saved_offset + my_inptr;
		buf += my_inptr;
		len -= my_inptr;
	}
	// A buffer cut short inside a file leaves it open; and links never
	// reach beyond the buffer.
	if (state == CopyFile && message)
		fput(wfile);
	free_hash();
	dir_utime();
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	return message;
}

static int do_retain_initrd;

static int __init retain_initrd_param(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_param);

static bool initramfs_async = true;

static int __init initramfs_async_setup(char *str)
{
	// A value that is no boolean leaves the setting as it was.
	if (kstrtobool(str, &initramfs_async)) {
	}
	return 1;
}
__setup("initramfs_async=", initramfs_async_setup);

// The RAM disk is freed, except what overlaps the crash-kernel
// reservation, which is zeroed and left to it.
static void free_initrd(void)
{
	unsigned long crashk_start = (unsigned long)__va(crashk_res.start);
	unsigned long crashk_end = (unsigned long)__va(crashk_res.end);

	if (do_retain_initrd)
		goto skip;
	if (initrd_start >= crashk_end || initrd_end <= crashk_start) {
		free_initrd_mem(initrd_start, initrd_end);
		goto skip;
	}
	memset((void *)initrd_start, 0, initrd_end - initrd_start);
	if (initrd_start < crashk_start)
		free_initrd_mem(initrd_start, crashk_start);
	if (initrd_end > crashk_end)
		free_initrd_mem(crashk_end + 1, initrd_end);
skip:
	initrd_start = 0;
	initrd_end = 0;
}

static void __init do_populate_rootfs(void *unused, async_cookie_t cookie)
{
	(void)unused;
	(void)cookie;
	// The unpacker reads its input without writing it.
	char *err = unpack_to_rootfs((char *)builtin_initramfs.data, sizeof(builtin_initramfs.data));
	if (err)
		panic_show_mem(err);

	if (!initrd_start)
		goto done;
	printk(KERN_INFO "Trying to unpack rootfs image as initramfs...\n");
	err = unpack_to_rootfs((char *)initrd_start, initrd_end - initrd_start);
	if (err)
		printk(KERN_EMERG "Initramfs unpacking failed: %s\n", err);
	free_initrd();
done:
	flush_delayed_fput();
	task_work_run();
}

static async_cookie_t initramfs_cookie;
static ASYNC_DOMAIN_EXCLUSIVE(initramfs_domain);

extern "C" void wait_for_initramfs(void)
{
	if (!initramfs_cookie) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "wait_for_initramfs() called before rootfs_initcalls\n");
		}
		return;
	}
	async_synchronize_cookie_domain(initramfs_cookie + 1, &initramfs_domain);
}

static int __init populate_rootfs(void)
{
	initramfs_cookie = async_schedule_domain(do_populate_rootfs, nullptr, &initramfs_domain);
	usermodehelper_enable();
	if (!initramfs_async)
		wait_for_initramfs();
	return 0;
}
rootfs_initcall(populate_rootfs);
