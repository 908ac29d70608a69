// Boot configuration: a tree of dotted keys with values, parsed at boot
// from a text appended to the initial RAM disk. The start-up code renders
// its "kernel" subtree as extra command-line options and its "init"
// subtree as extra arguments of the first program.
//
// Everything here is boot-only and single-threaded: the tree is built once
// by xbc_init, read-only afterwards, and freed by _xbc_exit before the
// boot-only memory is released.
#pragma once

#include <orvek/compiler.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <orvek/types.h>

// One node: a key word or a value. Nodes live in one array and link by
// index; index 0 is the first top-level key, so 0 means "none" in next
// and child.
struct xbc_node {
	u16 next;   // next sibling
	u16 child;  // first child; for a value: the next array element
	u16 parent; // XBC_NODE_MAX for a top-level key
	u16 data;   // XBC_VALUE | offset of the NUL-terminated text in the copy
} __attribute__((aligned(2)));
static_assert(sizeof(struct xbc_node) == 8);

#define XBC_KEY 0
#define XBC_VALUE (1 << 15)
// The largest text; also the largest offset the data field holds.
#define XBC_DATA_MAX (XBC_VALUE - 1)

#define XBC_NODE_MAX 8192
#define XBC_KEYLEN_MAX 256
#define XBC_DEPTH_MAX 16

// The trailer behind the text at the end of the initial RAM disk: the
// text's size and byte sum (32-bit little-endian each), then the magic,
// then up to 3 bytes of padding.
#define BOOTCONFIG_MAGIC "#BOOTCONFIG\n"
#define BOOTCONFIG_MAGIC_LEN 12
#define BOOTCONFIG_ALIGN_SHIFT 2
#define BOOTCONFIG_ALIGN (1 << BOOTCONFIG_ALIGN_SHIFT)
#define BOOTCONFIG_ALIGN_MASK (BOOTCONFIG_ALIGN - 1)

__BEGIN_DECLS

// Set-up and release.
int xbc_init(const char *data, size_t size, const char **emsg, int *epos);
int xbc_get_info(int *node_size, size_t *data_size);
void _xbc_exit(bool early);
void xbc_free_mem(void *addr, size_t size, bool early);

// Navigation. Accessors take only nodes of the current tree.
struct xbc_node *xbc_root_node(void);
int xbc_node_index(struct xbc_node *node);
struct xbc_node *xbc_node_get_parent(struct xbc_node *node);
struct xbc_node *xbc_node_get_child(struct xbc_node *node);
struct xbc_node *xbc_node_get_next(struct xbc_node *node);
const char *xbc_node_get_data(struct xbc_node *node);
struct xbc_node *xbc_node_find_subkey(struct xbc_node *parent, const char *key);
const char *xbc_node_find_value(struct xbc_node *parent, const char *key, struct xbc_node **vnode);
struct xbc_node *xbc_node_find_next_leaf(struct xbc_node *root, struct xbc_node *leaf);
const char *xbc_node_find_next_key_value(struct xbc_node *root, struct xbc_node **leaf);
int xbc_node_compose_key_after(struct xbc_node *root, struct xbc_node *node, char *buf, size_t size);
int xbc_snprint_cmdline(char *buf, size_t size, struct xbc_node *root);

__END_DECLS

static inline bool xbc_node_is_value(const struct xbc_node *node)
{
	return node->data & XBC_VALUE;
}

static inline bool xbc_node_is_key(const struct xbc_node *node)
{
	return !xbc_node_is_value(node);
}

// An array is a value with at least one more element behind it.
static inline bool xbc_node_is_array(const struct xbc_node *node)
{
	return xbc_node_is_value(node) && node->child != 0;
}

// A leaf key has no subkey in front of its value: no child, or a value as
// first child.
static inline bool xbc_node_is_leaf(struct xbc_node *node)
{
	return xbc_node_is_key(node) && (!node->child || xbc_node_is_value(xbc_node_get_child(node)));
}

// The first subkey of node: its first child, or the one behind its value.
static inline struct xbc_node *xbc_node_get_subkey(struct xbc_node *node)
{
	struct xbc_node *child = xbc_node_get_child(node);

	if (child && xbc_node_is_value(child))
		return xbc_node_get_next(child);
	return child;
}

static inline const char *xbc_find_value(const char *key, struct xbc_node **vnode)
{
	return xbc_node_find_value(nullptr, key, vnode);
}

static inline struct xbc_node *xbc_find_node(const char *key)
{
	return xbc_node_find_subkey(nullptr, key);
}

static inline int xbc_node_compose_key(struct xbc_node *node, char *buf, size_t size)
{
	return xbc_node_compose_key_after(nullptr, node, buf, size);
}

static inline u32 xbc_calc_checksum(const void *data, u32 size)
{
	const unsigned char *p = (const unsigned char *)data;
	u32 ret = 0;

	while (size--)
		ret += *p++;
	return ret;
}

// Finds the trailer at the end of the RAM disk [start, end): returns the
// text's start, which becomes the RAM disk's new end, with its size
// through *size; null when there is no valid blob. The magic may be
// followed by up to 3 bytes of padding. A size reaching before the RAM
// disk and a checksum mismatch are logged; a missing magic is not.
static inline const char *xbc_find_initrd_blob(const char *start, const char *end, u32 *size)
{
	const char *magic = nullptr;

	if (!start || end - start < BOOTCONFIG_MAGIC_LEN + 8)
		return nullptr;
	for (int pad = 0; pad < BOOTCONFIG_ALIGN; pad++) {
		if (end - start < BOOTCONFIG_MAGIC_LEN + 8 + pad)
			break;
		const char *m = end - BOOTCONFIG_MAGIC_LEN - pad;
		if (!memcmp(m, BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC_LEN)) {
			magic = m;
			break;
		}
	}
	if (!magic)
		return nullptr;

	const unsigned char *hdr = (const unsigned char *)magic - 8;
	u32 len = (u32)hdr[0] | (u32)hdr[1] << 8 | (u32)hdr[2] << 16 | (u32)hdr[3] << 24;
	u32 csum = (u32)hdr[4] | (u32)hdr[5] << 8 | (u32)hdr[6] << 16 | (u32)hdr[7] << 24;
	if (len > (size_t)((const char *)hdr - start)) {
		printk(KERN_ERR "bootconfig size %d is greater than initrd size %ld\n", (int)len, (long)(end - start));
		return nullptr;
	}
	const char *data = (const char *)hdr - len;
	if (xbc_calc_checksum(data, len) != csum) {
		printk(KERN_ERR "bootconfig checksum failed\n");
		return nullptr;
	}
	*size = len;
	return data;
}

static inline void xbc_exit(void)
{
	_xbc_exit(false);
}

// Every leaf key under root with its first value ("" for a key without
// one), in depth-first order.
#define xbc_node_for_each_key_value(root, knode, value)                                    \
	for (knode = nullptr, value = xbc_node_find_next_key_value(root, &knode); knode;      \
	     value = xbc_node_find_next_key_value(root, &knode))

// Every element of the array starting at value node anode.
#define xbc_array_for_each_value(anode, value)                                             \
	for (value = xbc_node_get_data(anode); anode;                                       \
	     anode = xbc_node_get_child(anode), value = anode ? xbc_node_get_data(anode) : nullptr)
