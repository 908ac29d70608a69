// Reading a whole file, or a part of it, into kernel memory. Writers are
// kept out while the content is read, so what the security hooks measure
// is what the caller gets.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_struct.h>
#include <orvek/kernel_read_file.h>
#include <orvek/path.h>
#include <orvek/sched.h>
#include <orvek/vmalloc.h>

// With an offset the caller brings the buffer and wants the size: a part
// of a file can only be read into memory that outlives this call.
ssize_t kernel_read_file(struct file *file, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
			 enum kernel_read_file_id id)
{
	loff_t i_size, pos;
	size_t copied = 0;
	void *allocated = nullptr;
	bool whole_file;
	int ret;

	if (offset != 0 && (!*buf || !file_size))
		return -EINVAL;
	if (!S_ISREG(file->f_inode->i_mode))
		return -EINVAL;
	ret = deny_write_access(file);
	if (ret)
		return ret;

	i_size = i_size_read(file->f_inode);
	if (i_size <= 0) {
		ret = -EINVAL;
		goto out;
	}
	// The whole file must fit when the caller cannot learn its size.
	if (!file_size && offset == 0 && (u64)i_size > buf_size) {
		ret = -EFBIG;
		goto out;
	}
	whole_file = (offset == 0 && (u64)i_size <= buf_size);
	ret = security_kernel_read_file(file, id, whole_file);
	if (ret)
		goto out;
	if (file_size)
		*file_size = (size_t)i_size;

	if (!*buf) {
		*buf = allocated = vmalloc((unsigned long)i_size);
		if (!*buf) {
			ret = -ENOMEM;
			goto out;
		}
	}

	pos = offset;
	copied = 0;
	while (copied < buf_size) {
		size_t wanted = min_t(size_t, buf_size - copied, (size_t)(i_size - pos));
		ssize_t bytes;

		if (pos >= i_size)
			break;
		bytes = kernel_read(file, (char *)*buf + copied, wanted, &pos);
		if (bytes < 0) {
			ret = (int)bytes;
			goto out_free;
		}
		if (bytes == 0)
			break;
		copied += (size_t)bytes;
	}

	if (whole_file) {
		if (pos != i_size) {
			ret = -EIO;
			goto out_free;
		}
		ret = security_kernel_post_read_file(file, (char *)*buf, i_size, id);
	}

out_free:
	if (ret < 0 && allocated) {
		vfree(*buf);
		*buf = nullptr;
	}
out:
	allow_write_access(file);
	return ret < 0 ? ret : (ssize_t)copied;
}

ssize_t kernel_read_file_from_path(const char *path, loff_t offset, void **buf, size_t buf_size,
				   size_t *file_size, enum kernel_read_file_id id)
{
	struct file *file;
	ssize_t ret;

	if (!path || !*path)
		return -EINVAL;
	file = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(file))
		return PTR_ERR(file);
	ret = kernel_read_file(file, offset, buf, buf_size, file_size, id);
	fput(file);
	return ret;
}

// The path is resolved from the initial task's root, whatever the
// caller's own root is.
ssize_t kernel_read_file_from_path_initns(const char *path, loff_t offset, void **buf, size_t buf_size,
					  size_t *file_size, enum kernel_read_file_id id)
{
	struct file *file;
	struct path root;
	ssize_t ret;

	if (!path || !*path)
		return -EINVAL;
	task_lock(&init_task);
	get_fs_root(init_task.fs, &root);
	task_unlock(&init_task);

	file = file_open_root(&root, path, O_RDONLY, 0);
	path_put(&root);
	if (IS_ERR(file))
		return PTR_ERR(file);
	ret = kernel_read_file(file, offset, buf, buf_size, file_size, id);
	fput(file);
	return ret;
}

ssize_t kernel_read_file_from_fd(int fd, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
				 enum kernel_read_file_id id)
{
	struct fd f = fdget((unsigned int)fd);
	ssize_t ret = -EBADF;

	if (!f.file || !(f.file->f_mode & FM_READ))
		goto out;
	ret = kernel_read_file(f.file, offset, buf, buf_size, file_size, id);
out:
	fdput(f);
	return ret;
}
