// Translation between inode modes, the compact file-type codes that file
// systems store in directory entries, and getdents' entry types.
#include <orvek/fs.h>

#define FT_UNKNOWN 0
#define FT_REG_FILE 1
#define FT_DIR 2
#define FT_CHRDEV 3
#define FT_BLKDEV 4
#define FT_FIFO 5
#define FT_SOCK 6
#define FT_SYMLINK 7
#define FT_MAX 8

#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12

// Indexed by the file-type code.
static const unsigned char fs_dtype_by_ftype[FT_MAX] = {
	DT_UNKNOWN, DT_REG, DT_DIR, DT_CHR, DT_BLK, DT_FIFO, DT_SOCK, DT_LNK,
};

// Indexed by the mode's type bits (mode >> 12); other values are unknown.
static const unsigned char fs_ftype_by_dtype[16] = {
	FT_UNKNOWN, FT_FIFO, FT_CHRDEV,	 FT_UNKNOWN, FT_DIR,	 FT_UNKNOWN, FT_BLKDEV, FT_UNKNOWN,
	FT_REG_FILE, FT_UNKNOWN, FT_SYMLINK, FT_UNKNOWN, FT_SOCK, FT_UNKNOWN, FT_UNKNOWN, FT_UNKNOWN,
};
static_assert(DT_FIFO == 1 && DT_CHR == 2 && DT_DIR == 4 && DT_BLK == 6 && DT_REG == 8 && DT_LNK == 10 &&
	      DT_SOCK == 12);

unsigned char fs_ftype_to_dtype(unsigned int filetype)
{
	if (filetype >= FT_MAX)
		return DT_UNKNOWN;
	return fs_dtype_by_ftype[filetype];
}

unsigned char fs_umode_to_ftype(umode_t mode)
{
	return fs_ftype_by_dtype[(mode & S_IFMT) >> 12];
}

unsigned char fs_umode_to_dtype(umode_t mode)
{
	return fs_ftype_to_dtype(fs_umode_to_ftype(mode));
}
