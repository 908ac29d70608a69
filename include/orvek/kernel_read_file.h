// Reading a whole file (or part of one) into kernel memory, for the
// firmware and module loaders, kexec and policy loading.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct file;
struct path;

// Why a file is read; the security hooks see it.
enum kernel_read_file_id {
	READING_UNKNOWN = 0,
	READING_FIRMWARE = 1,
	READING_MODULE = 2,
	READING_KEXEC_IMAGE = 3,
	READING_KEXEC_INITRAMFS = 4,
	READING_POLICY = 5,
	READING_X509_CERTIFICATE = 6,
	READING_MAX_ID = 7,
};

__BEGIN_DECLS
ssize_t kernel_read_file(struct file *file, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
			 enum kernel_read_file_id id);
ssize_t kernel_read_file_from_path(const char *path, loff_t offset, void **buf, size_t buf_size,
				   size_t *file_size, enum kernel_read_file_id id);
ssize_t kernel_read_file_from_path_initns(const char *path, loff_t offset, void **buf, size_t buf_size,
					  size_t *file_size, enum kernel_read_file_id id);
ssize_t kernel_read_file_from_fd(int fd, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
				 enum kernel_read_file_id id);

// Security modules: measure or refuse what the kernel reads.
int security_kernel_read_file(struct file *file, enum kernel_read_file_id id, bool contents);
int security_kernel_post_read_file(struct file *file, char *buf, loff_t size, enum kernel_read_file_id id);
__END_DECLS
