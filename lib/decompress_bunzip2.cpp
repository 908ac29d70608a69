// The bzip2 decompressor: bit reader, Huffman tables, move-to-front and
// run-length stages, inverse Burrows-Wheeler transform, the final
// run-length expansion and the block and stream CRCs.
//
// Every table index taken from the input is checked before use: group
// counts, selectors, code lengths, Huffman codes, run lengths and the
// origin pointer. Boot-time code, single-threaded.
#include <orvek/decompress/bunzip2.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>
#include <orvek/string.h>

// Boot-only code, but the hot loop of the boot: in the init section
// without __init's cold attribute, which would have the compiler optimise
// the decoder for size (a third of the speed).
#define __init_hot __section(".init.text")

#define BZIP2_IOBUF_SIZE 4096

#define MAX_GROUPS 6
#define GROUP_SIZE 50
#define MAX_HUFCODE_BITS 20
#define MAX_SYMBOLS 258
#define SYMBOL_RUNA 0
#define SYMBOL_RUNB 1

#define RETVAL_OK 0
#define RETVAL_LAST_BLOCK (-1)
#define RETVAL_NOT_BZIP_DATA (-2)
#define RETVAL_UNEXPECTED_INPUT_EOF (-3)
#define RETVAL_UNEXPECTED_OUTPUT_EOF (-4)
#define RETVAL_DATA_ERROR (-5)
#define RETVAL_OUT_OF_MEMORY (-6)
#define RETVAL_OBSOLETE_INPUT (-7)

// One Huffman group's canonical decoding tables, indexed by code length.
// limit[len] is the largest code of that length padded with ones to
// maxLen bits (limit[maxLen + 1] a sentinel); base[len] turns a code of
// that length into an index of permute, which lists the symbols in code
// order.
struct group_data {
	int limit[MAX_HUFCODE_BITS + 2];
	int base[MAX_HUFCODE_BITS + 1];
	int permute[MAX_SYMBOLS];
	int minLen, maxLen;
};

struct bunzip_data {
	// Output state of the block being written.
	int writeCopies, writePos, writeRunCountdown, writeCount, writeCurrent;
	decompress_fill_fn fill;
	long inbufCount, inbufPos;
	unsigned char *inbuf;
	unsigned int inbufBitCount, inbufBits;
	u32 crc32Table[256], headerCRC, totalCRC, writeCRC;
	// Block buffer: low 8 bits a byte, high 24 bits the chain link.
	u32 *dbuf;
	unsigned int dbufSize;
	unsigned char selectors[32768];
	struct group_data groups[MAX_GROUPS];
	int io_error;
	int byteCount[256];
	unsigned char symToByte[256], mtfSymbol[256];
};

static long __init_hot nofill(void *, unsigned long)
{
	return -1;
}

// The next bits_wanted (at most 32) bits, most significant first. After the
// input has ended every read gives zero bits and consumes nothing.
static unsigned int __init_hot get_bits(struct bunzip_data *bd, unsigned int bits_wanted)
{
	unsigned int bits = 0;

	while (bd->inbufBitCount < bits_wanted) {
		if (bd->inbufPos >= bd->inbufCount) {
			if (bd->io_error)
				return 0;
			bd->inbufCount = bd->fill(bd->inbuf, BZIP2_IOBUF_SIZE);
			if (bd->inbufCount <= 0) {
				bd->io_error = RETVAL_UNEXPECTED_INPUT_EOF;
				return 0;
			}
			bd->inbufPos = 0;
		}
		// Keep the accumulator from overflowing: move what it holds
		// into the top of the result first.
		if (bd->inbufBitCount >= 24) {
			bits = bd->inbufBits & ((1u << bd->inbufBitCount) - 1);
			bits_wanted -= bd->inbufBitCount;
			bits <<= bits_wanted;
			bd->inbufBitCount = 0;
		}
		bd->inbufBits = (bd->inbufBits << 8) | bd->inbuf[bd->inbufPos++];
		bd->inbufBitCount += 8;
	}
	bd->inbufBitCount -= bits_wanted;
	bits |= (bd->inbufBits >> bd->inbufBitCount) & (u32)((1ull << bits_wanted) - 1);
	return bits;
}

// Reads one group's code lengths and builds its decoding tables.
static int __init_hot read_huffman_group(struct bunzip_data *bd, struct group_data *hufGroup, int symCount)
{
	unsigned char length[MAX_SYMBOLS];
	int temp[MAX_HUFCODE_BITS + 1];
	int i, t, pp, minLen, maxLen;

	minLen = MAX_HUFCODE_BITS;
	maxLen = 1;
	t = get_bits(bd, 5);
	for (i = 0; i < symCount; i++) {
		for (;;) {
			if (t < 1 || t > MAX_HUFCODE_BITS)
				return RETVAL_DATA_ERROR;
			// 0x ends the symbol (the x is the next symbol's), 10
			// adds one, 11 subtracts one.
			int k = get_bits(bd, 2);
			if (bd->io_error)
				return RETVAL_DATA_ERROR;
			if (k < 2) {
				bd->inbufBitCount++;
				break;
			}
			t += ((k + 1) & 2) - 1;
		}
		length[i] = t;
		minLen = min(minLen, t);
		maxLen = max(maxLen, t);
	}
	hufGroup->minLen = minLen;
	hufGroup->maxLen = maxLen;

	int *base = hufGroup->base;
	int *limit = hufGroup->limit;
	pp = 0;
	for (i = minLen; i <= maxLen; i++) {
		temp[i] = limit[i] = 0;
		for (t = 0; t < symCount; t++)
			if (length[t] == i)
				hufGroup->permute[pp++] = t;
	}
	for (i = 0; i < symCount; i++)
		temp[length[i]]++;

	pp = t = 0;
	for (i = minLen; i < maxLen; i++) {
		pp += temp[i];
		limit[i] = (pp << (maxLen - i)) - 1;
		pp <<= 1;
		t += temp[i];
		base[i + 1] = pp - t;
	}
	limit[maxLen + 1] = INT_MAX;
	limit[maxLen] = pp + temp[maxLen] - 1;
	base[minLen] = 0;
	return RETVAL_OK;
}

// Decodes the next block into dbuf and prepares the inverse transform.
// Returns RETVAL_OK, RETVAL_LAST_BLOCK at the end marker, or an error.
static int __init_hot get_next_block(struct bunzip_data *bd)
{
	struct group_data *hufGroup = nullptr;
	u32 *dbuf = bd->dbuf;
	unsigned int dbufSize = bd->dbufSize;
	unsigned char *selectors = bd->selectors;
	int *byteCount = bd->byteCount;
	unsigned char *symToByte = bd->symToByte;
	unsigned char *mtfSymbol = bd->mtfSymbol;
	unsigned int i, j, k, origPtr, dbufCount, runPos, run;
	int groupCount, nSelectors, symCount, symTotal, selector, nextSym;
	unsigned char uc;

	i = get_bits(bd, 24);
	j = get_bits(bd, 24);
	bd->headerCRC = get_bits(bd, 32);
	if (i == 0x177245 && j == 0x385090)
		return RETVAL_LAST_BLOCK;
	if (i != 0x314159 || j != 0x265359)
		return RETVAL_NOT_BZIP_DATA;
	if (get_bits(bd, 1))
		return RETVAL_OBSOLETE_INPUT;
	origPtr = get_bits(bd, 24);
	if (origPtr >= dbufSize)
		return RETVAL_DATA_ERROR;

	// Which byte values occur: 16 ranges of 16, most significant bit
	// first.
	k = get_bits(bd, 16);
	symTotal = 0;
	for (i = 0; i < 16; i++) {
		if (k & (1u << (15 - i))) {
			unsigned int used = get_bits(bd, 16);
			for (j = 0; j < 16; j++)
				if (used & (1u << (15 - j)))
					symToByte[symTotal++] = 16 * i + j;
		}
	}

	groupCount = get_bits(bd, 3);
	if (groupCount < 2 || groupCount > MAX_GROUPS)
		return RETVAL_DATA_ERROR;
	nSelectors = get_bits(bd, 15);
	if (!nSelectors)
		return RETVAL_DATA_ERROR;
	for (i = 0; i < (unsigned)groupCount; i++)
		mtfSymbol[i] = i;
	for (i = 0; i < (unsigned)nSelectors; i++) {
		// A unary index into the move-to-front list of groups; one
		// that reaches the group count names no group.
		for (j = 0; get_bits(bd, 1);)
			if (++j >= (unsigned)groupCount)
				return RETVAL_DATA_ERROR;
		uc = mtfSymbol[j];
		for (; j; j--)
			mtfSymbol[j] = mtfSymbol[j - 1];
		mtfSymbol[0] = selectors[i] = uc;
	}

	symCount = symTotal + 2;
	for (int g = 0; g < groupCount; g++) {
		int rc = read_huffman_group(bd, &bd->groups[g], symCount);
		if (rc)
			return rc;
	}

	for (i = 0; i < 256; i++) {
		byteCount[i] = 0;
		mtfSymbol[i] = (unsigned char)i;
	}

	runPos = dbufCount = run = 0;
	selector = 0;
	int groupLeft = 0;
	for (;;) {
		if (!groupLeft--) {
			groupLeft = GROUP_SIZE - 1;
			if (selector >= nSelectors)
				return RETVAL_DATA_ERROR;
			hufGroup = bd->groups + selectors[selector++];
		}

		// Read maxLen bits ahead and give back what the code did not
		// use. A valid stream always has the end marker's 80 bits
		// after its last symbol, so the look-ahead cannot run dry.
		int maxLen = hufGroup->maxLen;
		int code = get_bits(bd, maxLen);
		if (bd->io_error)
			return RETVAL_DATA_ERROR;
		int len = hufGroup->minLen;
		while (code > hufGroup->limit[len])
			len++;
		if (len > maxLen)
			return RETVAL_DATA_ERROR;
		bd->inbufBitCount += maxLen - len;
		unsigned int index = (unsigned)((code >> (maxLen - len)) - hufGroup->base[len]);
		if (index >= MAX_SYMBOLS)
			return RETVAL_DATA_ERROR;
		nextSym = hufGroup->permute[index];

		// Run symbols spell the run length in bijective base 2; it
		// saturates at the block size, which no run may reach.
		if ((unsigned)nextSym <= SYMBOL_RUNB) {
			if (!runPos) {
				runPos = 1;
				run = 0;
			}
			run = min(run + (runPos << nextSym), dbufSize);
			if (runPos < dbufSize)
				runPos <<= 1;
			continue;
		}

		if (runPos) {
			runPos = 0;
			if (dbufCount + run >= dbufSize)
				return RETVAL_DATA_ERROR;
			uc = symToByte[mtfSymbol[0]];
			byteCount[uc] += run;
			while (run--)
				dbuf[dbufCount++] = uc;
		}

		if (nextSym > symTotal)
			break;

		if (dbufCount >= dbufSize)
			return RETVAL_DATA_ERROR;
		i = nextSym - 1;
		uc = mtfSymbol[i];
		do {
			mtfSymbol[i] = mtfSymbol[i - 1];
		} while (--i);
		mtfSymbol[0] = uc;
		uc = symToByte[uc];
		byteCount[uc]++;
		dbuf[dbufCount++] = uc;
	}

	// Inverse transform: byteCount becomes each byte's first position in
	// sorted order, and each entry gains the link to its successor.
	j = 0;
	for (i = 0; i < 256; i++) {
		k = j + byteCount[i];
		byteCount[i] = j;
		j = k;
	}
	for (i = 0; i < dbufCount; i++) {
		uc = (unsigned char)(dbuf[i] & 0xff);
		dbuf[byteCount[uc]] |= i << 8;
		byteCount[uc]++;
	}

	if (dbufCount) {
		if (origPtr >= dbufCount)
			return RETVAL_DATA_ERROR;
		bd->writePos = dbuf[origPtr];
		bd->writeCurrent = (unsigned char)(bd->writePos & 0xff);
		bd->writePos >>= 8;
		bd->writeRunCountdown = 5;
	}
	bd->writeCount = dbufCount;
	return RETVAL_OK;
}

// Writes up to len decoded bytes to outbuf and returns how many, or a
// status: RETVAL_LAST_BLOCK once the stream has ended (or a block's CRC
// failed), or the error that stopped decoding.
static int __init_hot read_bunzip(struct bunzip_data *bd, unsigned char *outbuf, int len)
{
	const u32 *dbuf;
	int pos, xcurrent, previous, gotcount;

	if (bd->writeCount < 0)
		return bd->writeCount;

	gotcount = 0;
	dbuf = bd->dbuf;
	pos = bd->writePos;
	xcurrent = bd->writeCurrent;

	if (bd->writeCopies) {
		--bd->writeCopies;
		for (;;) {
			if (gotcount >= len) {
				bd->writePos = pos;
				bd->writeCurrent = xcurrent;
				bd->writeCopies++;
				return len;
			}
			outbuf[gotcount++] = xcurrent;
			bd->writeCRC = (bd->writeCRC << 8) ^ bd->crc32Table[(bd->writeCRC >> 24) ^ xcurrent];
			if (bd->writeCopies) {
				--bd->writeCopies;
				continue;
			}
		decode_next_byte:
			if (!bd->writeCount--)
				break;
			previous = xcurrent;
			pos = dbuf[pos];
			xcurrent = pos & 0xff;
			pos >>= 8;
			// After four equal bytes the next one is a count of
			// further copies.
			if (--bd->writeRunCountdown) {
				if (xcurrent != previous)
					bd->writeRunCountdown = 4;
			} else {
				bd->writeCopies = xcurrent;
				xcurrent = previous;
				bd->writeRunCountdown = 5;
				if (!bd->writeCopies)
					goto decode_next_byte;
				--bd->writeCopies;
			}
		}
		bd->writeCRC = ~bd->writeCRC;
		bd->totalCRC = ((bd->totalCRC << 1) | (bd->totalCRC >> 31)) ^ bd->writeCRC;
		// A failed block fails the stream's check too.
		if (bd->writeCRC != bd->headerCRC) {
			bd->totalCRC = bd->headerCRC + 1;
			return RETVAL_LAST_BLOCK;
		}
	}

	previous = get_next_block(bd);
	if (previous) {
		bd->writeCount = previous;
		return previous != RETVAL_LAST_BLOCK ? previous : gotcount;
	}
	bd->writeCRC = 0xffffffff;
	pos = bd->writePos;
	xcurrent = bd->writeCurrent;
	goto decode_next_byte;
}

static int __init_hot start_bunzip(struct bunzip_data **bdp, unsigned char *inbuf, long len, decompress_fill_fn fill)
{
	struct bunzip_data *bd;
	unsigned int i, j, c;
	const unsigned int BZh0 = ('B' << 24) + ('Z' << 16) + ('h' << 8) + '0';

	bd = *bdp = static_cast<struct bunzip_data *>(kzalloc(sizeof(*bd), GFP_KERNEL));
	if (!bd)
		return RETVAL_OUT_OF_MEMORY;
	bd->inbuf = inbuf;
	bd->inbufCount = len;
	bd->fill = fill ? fill : nofill;

	for (i = 0; i < 256; i++) {
		c = i << 24;
		for (j = 8; j; j--)
			c = c & 0x80000000 ? (c << 1) ^ 0x04c11db7 : (c << 1);
		bd->crc32Table[i] = c;
	}

	i = get_bits(bd, 32);
	if (i - BZh0 - 1 >= 9)
		return RETVAL_NOT_BZIP_DATA;
	bd->dbufSize = 100000 * (i - BZh0);
	bd->dbuf = static_cast<u32 *>(kvmalloc(bd->dbufSize * sizeof(u32), GFP_KERNEL));
	if (!bd->dbuf)
		return RETVAL_OUT_OF_MEMORY;
	return RETVAL_OK;
}

int __init_hot bunzip2(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
		   unsigned char *outbuf, long *pos, decompress_error_fn error)
{
	struct bunzip_data *bd = nullptr;
	unsigned char *inbuf;
	int i;

	if (flush)
		outbuf = static_cast<unsigned char *>(kmalloc(BZIP2_IOBUF_SIZE, GFP_KERNEL));
	if (!outbuf) {
		error("Could not allocate output buffer");
		return RETVAL_OUT_OF_MEMORY;
	}
	if (buf) {
		inbuf = buf;
	} else {
		inbuf = static_cast<unsigned char *>(kmalloc(BZIP2_IOBUF_SIZE, GFP_KERNEL));
		len = 0;
	}
	if (!inbuf) {
		error("Could not allocate input buffer");
		i = RETVAL_OUT_OF_MEMORY;
		goto exit_0;
	}

	i = start_bunzip(&bd, inbuf, len, fill);
	if (!i) {
		for (;;) {
			i = read_bunzip(bd, outbuf, BZIP2_IOBUF_SIZE);
			if (i <= 0)
				break;
			if (!flush) {
				outbuf += i;
			} else if (i != flush(outbuf, i)) {
				i = RETVAL_UNEXPECTED_OUTPUT_EOF;
				break;
			}
		}
	}

	if (i == RETVAL_LAST_BLOCK) {
		if (bd->headerCRC != bd->totalCRC)
			error("Data integrity error when decompressing.");
		else
			i = RETVAL_OK;
	} else if (i == RETVAL_UNEXPECTED_OUTPUT_EOF) {
		error("Compressed file ends unexpectedly");
	}
	if (bd) {
		kvfree(bd->dbuf);
		if (pos)
			*pos = bd->inbufPos;
		kfree(bd);
	}
	if (!buf)
		kfree(inbuf);
exit_0:
	if (flush)
		kfree(outbuf);
	return i;
}
