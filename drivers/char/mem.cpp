// The memory devices of major 1: physical memory, I/O ports, null, zero,
// full and the two random devices. One open routine for the whole major
// looks the minor up in `devlist` and installs that device's operations.
// None of these devices keeps state of its own: every operation works on
// its arguments, and /dev/mem and /dev/port serialise seeks with the
// inode lock.
#include <arch/devmem.h>
#include <arch/io.h>
#include <arch/pat.h>
#include <arch/uaccess.h>
#include <orvek/capability.h>
#include <orvek/cdev.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/kdev_t.h>
#include <orvek/maccess.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/shmem_fs.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/syslog.h>
#include <orvek/tty.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>

#include "mem_lseek.h"

#define MEM_MAJOR 1
// The lockdown reason that guards raw access to memory and ports.
#define LOCKDOWN_DEV_MEM 2

#include "random_internal.h"

static inline unsigned long size_inside_page(unsigned long start, unsigned long size)
{
	unsigned long sz = PAGE_SIZE - (start & (PAGE_SIZE - 1));

	return min_t(unsigned long, sz, size);
}

static bool should_stop_iteration(void)
{
	if (need_resched())
		cond_resched();
	return signal_pending(current);
}

// ---- /dev/mem ----

static ssize_t read_mem(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	phys_addr_t p = (phys_addr_t)*ppos;
	ssize_t read = 0;
	ssize_t err;
	char *bounce;

	(void)file;
	if (p != (phys_addr_t)*ppos)
		return 0;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;

	// Every page goes through the bounce buffer, so a fault on the kernel
	// side is caught before anything reaches the user.
	bounce = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!bounce)
		return -ENOMEM;

	while (count > 0) {
		unsigned long sz = size_inside_page(p, count);
		int allowed = devmem_is_allowed(p >> PAGE_SHIFT);

		err = -EPERM;
		if (!allowed)
			goto failed;

		err = -EFAULT;
		if (allowed == 2) {
			// Shown, but as zeros.
			if (clear_user(buf, sz))
				goto failed;
		} else {
			void *ptr = xlate_dev_mem_ptr(p);
			long probe;

			if (!ptr)
				goto failed;
			probe = copy_from_kernel_nofault(bounce, ptr, sz);
			unxlate_dev_mem_ptr(p, ptr);
			if (probe)
				goto failed;
			if (copy_to_user(buf, bounce, sz))
				goto failed;
		}

		buf += sz;
		p += sz;
		count -= sz;
		read += sz;
		if (should_stop_iteration())
			break;
	}
	kfree(bounce);

	*ppos += read;
	return read;

failed:
	kfree(bounce);
	return err;
}

static ssize_t write_mem(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	phys_addr_t p = (phys_addr_t)*ppos;
	ssize_t written = 0;

	(void)file;
	if (p != (phys_addr_t)*ppos)
		return -EFBIG;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;

	while (count > 0) {
		unsigned long sz = size_inside_page(p, count);
		int allowed = devmem_is_allowed(p >> PAGE_SHIFT);

		if (!allowed)
			return -EPERM;

		// A restricted page is skipped but counted, as if written.
		if (allowed == 1) {
			void *ptr = xlate_dev_mem_ptr(p);
			unsigned long copied;

			if (!ptr) {
				if (written)
					break;
				return -EFAULT;
			}
			copied = copy_from_user(ptr, buf, sz);
			unxlate_dev_mem_ptr(p, ptr);
			if (copied) {
				written += sz - copied;
				if (written)
					break;
				return -EFAULT;
			}
		}

		buf += sz;
		p += sz;
		count -= sz;
		written += sz;
		if (should_stop_iteration())
			break;
	}

	*ppos += written;
	return written;
}

// ---- /dev/port ----

static ssize_t read_port(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long i = (unsigned long)*ppos;
	char __user *tmp = buf;

	(void)file;
	if (!access_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < 65536) {
		if (put_user((char)inb((u16)i), tmp))
			return -EFAULT;
		i++;
		tmp++;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

static ssize_t write_port(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long i = (unsigned long)*ppos;
	const char __user *tmp = buf;

	(void)file;
	if (!access_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < 65536) {
		char c;

		if (get_user(c, tmp)) {
			if (tmp > buf)
				break;
			return -EFAULT;
		}
		outb((u8)c, (u16)i);
		i++;
		tmp++;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

// ---- null, zero, full ----

static ssize_t read_null(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	(void)file, (void)buf, (void)count, (void)ppos;
	return 0;
}

static ssize_t write_null(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	(void)file, (void)buf, (void)ppos;
	return (ssize_t)count;
}

static ssize_t read_iter_null(struct kiocb *iocb, struct iov_iter *to)
{
	(void)iocb, (void)to;
	return 0;
}

static ssize_t write_iter_null(struct kiocb *iocb, struct iov_iter *from)
{
	size_t count = iov_iter_count(from);

	(void)iocb;
	iov_iter_advance(from, count);
	return (ssize_t)count;
}

// Asynchronous-ring passthrough commands succeed and do nothing.
static int uring_cmd_null(struct io_uring_cmd *ioucmd, unsigned int issue_flags)
{
	(void)ioucmd, (void)issue_flags;
	return 0;
}

static ssize_t read_iter_zero(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t written = 0;

	while (iov_iter_count(iter)) {
		size_t chunk = min_t(size_t, iov_iter_count(iter), PAGE_SIZE);
		size_t n = iov_iter_zero(chunk, iter);

		if (!n && iov_iter_count(iter))
			return written ? (ssize_t)written : -EFAULT;
		written += n;
		if (signal_pending(current))
			return written ? (ssize_t)written : -ERESTARTSYS;
		if (!need_resched())
			continue;
		if (iocb->ki_flags & KIF_NOWAIT)
			return written ? (ssize_t)written : -EAGAIN;
		cond_resched();
	}
	return (ssize_t)written;
}

// Zeroes in page-sized pieces so a huge read stays preemptible.
static ssize_t read_zero(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	size_t cleared = 0;

	(void)file, (void)ppos;
	while (count) {
		size_t chunk = min_t(size_t, count, PAGE_SIZE);
		size_t left = clear_user(buf + cleared, chunk);

		if (unlikely(left)) {
			cleared += chunk - left;
			if (!cleared)
				return -EFAULT;
			break;
		}
		cleared += chunk;
		count -= chunk;

		if (signal_pending(current))
			break;
		cond_resched();
	}
	return (ssize_t)cleared;
}

// Debuggers reach /dev/mem mappings through the physical frames.
static const struct vm_operations_struct mmap_mem_ops = {
	.access = generic_access_phys,
};

// Only frames the raw-memory policy fully allows are mapped. Restricted
// frames (low RAM) read as zeros through read(), so a mapping of them would
// show what read() hides: they are refused like the rest of RAM. What is
// left is device and firmware memory, which is mapped uncached.
static int mmap_mem(struct file *file, struct vm_area_struct *vma)
{
	size_t size = vma->vm_end - vma->vm_start;
	phys_addr_t offset = (phys_addr_t)vma->vm_pgoff << PAGE_SHIFT;

	(void)file;
	if (offset >> PAGE_SHIFT != vma->vm_pgoff)
		return -EINVAL;
	if (offset + (phys_addr_t)size - 1 < offset)
		return -EINVAL;
	if (!valid_phys_addr_range(offset, size))
		return -EINVAL;

	for (unsigned long pfn = vma->vm_pgoff; pfn < vma->vm_pgoff + (size >> PAGE_SHIFT); pfn++)
		if (devmem_is_allowed(pfn) != 1)
			return -EPERM;

	vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
	vma->vm_ops = &mmap_mem_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

static int mmap_zero(struct file *file, struct vm_area_struct *vma)
{
	(void)file;
	if (vma->vm_flags & VM_SHARED)
		return shmem_zero_setup(vma);
	vma_set_anonymous(vma);
	return 0;
}

static unsigned long get_unmapped_area_zero(struct file *file, unsigned long addr, unsigned long len,
					    unsigned long pgoff, unsigned long flags)
{
	(void)file;
	if (flags & MAP_SHARED) {
		// Placed like any shared-memory object, so huge pages can align.
		return shmem_get_unmapped_area(nullptr, addr, len, pgoff, flags);
	}
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

static ssize_t write_full(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	(void)file, (void)buf, (void)count, (void)ppos;
	return -ENOSPC;
}

// Seeking is meaningless on these devices: the position stays 0.
static loff_t null_lseek(struct file *file, loff_t offset, int orig)
{
	(void)offset, (void)orig;
	return file->f_pos = 0;
}

// /dev/mem and /dev/port: positions are physical addresses or port
// numbers and may be "negative"; only values that would read as error
// codes are refused.
static loff_t memory_lseek(struct file *file, loff_t offset, int orig)
{
	loff_t ret;

	inode_lock(file->f_inode);
	ret = memory_lseek_position(file->f_pos, offset, orig);
	if (!IS_ERR_VALUE((unsigned long)ret))
		file->f_pos = ret;
	inode_unlock(file->f_inode);
	return ret;
}

static int open_port(struct inode *inode, struct file *filp)
{
	int rc;

	(void)inode, (void)filp;
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;

	rc = security_locked_down(LOCKDOWN_DEV_MEM);
	if (rc)
		return rc;

	// Shared I/O-memory mapping (iomem_get_mapping, device resources) is
	// not built: a driver claiming a region cannot yet revoke /dev/mem
	// mappings of it.
	return 0;
}

#define open_mem open_port

static const struct file_operations mem_fops = {
	.llseek = memory_lseek,
	.read = read_mem,
	.write = write_mem,
	.mmap = mmap_mem,
	.open = open_mem,
};

static const struct file_operations port_fops = {
	.llseek = memory_lseek,
	.read = read_port,
	.write = write_port,
	.open = open_port,
};

// Pipe splicing (splice_from_pipe) is not built yet; splice_write joins
// null_fops with it.
static const struct file_operations null_fops = {
	.llseek = null_lseek,
	.read = read_null,
	.write = write_null,
	.read_iter = read_iter_null,
	.write_iter = write_iter_null,
	.uring_cmd = uring_cmd_null,
};

static const struct file_operations zero_fops = {
	.llseek = null_lseek,
	.read = read_zero,
	.write = write_null,
	.read_iter = read_iter_zero,
	.write_iter = write_iter_null,
	.mmap = mmap_zero,
	.get_unmapped_area = get_unmapped_area_zero,
};

static const struct file_operations full_fops = {
	.llseek = null_lseek,
	.write = write_full,
	.read_iter = read_iter_zero,
};

static const struct memdev {
	const char *name;
	umode_t mode;
	const struct file_operations *fops;
	fmode_t fmode;
} devlist[] = {
	[0] = {},
	[1] = { "mem", 0, &mem_fops, FM_NEG_OFFSETS },
	[2] = {},
	[3] = { "null", 0666, &null_fops, FM_NOWAIT_OK },
	[4] = { "port", 0, &port_fops, 0 },
	[5] = { "zero", 0666, &zero_fops, FM_NOWAIT_OK },
	[6] = {},
	[7] = { "full", 0666, &full_fops, 0 },
	[8] = { "random", 0666, &random_fops, FM_NOWAIT_OK },
	[9] = { "urandom", 0666, &urandom_fops, FM_NOWAIT_OK },
	[10] = {},
	[11] = { "kmsg", 0644, &kmsg_fops, 0 },
};

static int memory_open(struct inode *inode, struct file *filp)
{
	unsigned int minor = MINOR(inode->i_rdev);
	const struct memdev *dev;

	if (minor >= ARRAY_SIZE(devlist))
		return -ENXIO;
	dev = &devlist[minor];
	if (!dev->fops)
		return -ENXIO;

	filp->f_op = dev->fops;
	filp->f_mode |= dev->fmode;

	if (dev->fops->open)
		return dev->fops->open(inode, filp);
	return 0;
}

static const struct file_operations memory_fops = {
	.llseek = noop_llseek,
	.open = memory_open,
};

static char *mem_devnode(const struct device *dev, umode_t *mode)
{
	if (mode && devlist[MINOR(dev->devt)].mode)
		*mode = devlist[MINOR(dev->devt)].mode;
	return nullptr;
}

static struct class_ *mem_class;

static int __init chr_dev_init(void)
{
	if (__register_chrdev(MEM_MAJOR, 0, 256, "mem", &memory_fops) < 0)
		printk("unable to get major %d for memory devs\n", MEM_MAJOR);

	mem_class = class_create("mem");
	if (IS_ERR(mem_class))
		return (int)PTR_ERR(mem_class);
	mem_class->devnode = mem_devnode;

	for (unsigned int minor = 1; minor < ARRAY_SIZE(devlist); minor++) {
		if (!devlist[minor].name)
			continue;
		device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s", devlist[minor].name);
	}

	return tty_init();
}
fs_initcall(chr_dev_init);
