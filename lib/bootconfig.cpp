// The boot configuration parser and its tree.
//
// The parser works in place on a private copy of the text: words and
// values are cut out of it with NUL bytes and nodes point at them by
// offset. Everything lives in two allocations from the boot allocator,
// sized up front: the copy and the full node array. Errors are recorded
// as a message and a byte offset for the caller to print; nothing here
// logs. Boot-only and single-threaded: no locking.
#include <arch/pgtable.h>
#include <orvek/bootconfig.h>
#include <orvek/bug.h>
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>


#define XBC_ALLOC_ALIGN 64

static char *xbc_data __initdata;
static size_t xbc_data_size __initdata;
static struct xbc_node *xbc_nodes __initdata;
static int xbc_node_num __initdata;
// The key new keys and values attach to while parsing; null at the top.
static struct xbc_node *last_parent __initdata;
// The keys whose blocks are open, innermost last.
static u16 open_brace[XBC_DEPTH_MAX] __initdata;
static int brace_index __initdata;
static const char *xbc_err_msg __initdata;
static int xbc_err_pos __initdata;
static char xbc_namebuf[XBC_KEYLEN_MAX] __initdata;

static void *__init xbc_alloc_mem(size_t size)
{
	return memblock_alloc_try_nid(size, XBC_ALLOC_ALIGN, 0, 0, -1);
}

extern "C" void __init xbc_free_mem(void *addr, size_t size, bool early)
{
	if (!addr)
		return;
	if (early)
		memblock_free(addr, size);
	else
		memblock_free_late(__pa(addr), size);
}

extern "C" void __init _xbc_exit(bool early)
{
	xbc_free_mem(xbc_data, xbc_data_size, early);
	xbc_data = nullptr;
	xbc_data_size = 0;
	xbc_node_num = 0;
	xbc_free_mem(xbc_nodes, sizeof(struct xbc_node) * XBC_NODE_MAX, early);
	xbc_nodes = nullptr;
	brace_index = 0;
	last_parent = nullptr;
}

extern "C" int __init xbc_get_info(int *node_size, size_t *data_size)
{
	if (!xbc_data)
		return -ENODEV;
	if (node_size)
		*node_size = xbc_node_num;
	if (data_size)
		*data_size = xbc_data_size;
	return 0;
}

static int __init xbc_parse_error(const char *msg, const char *p)
{
	xbc_err_msg = msg;
	xbc_err_pos = (int)(p - xbc_data);
	return -EINVAL;
}

// --- Navigation -----------------------------------------------------------

extern "C" struct xbc_node *__init xbc_root_node(void)
{
	if (unlikely(!xbc_data))
		return nullptr;
	return xbc_nodes;
}

extern "C" int __init xbc_node_index(struct xbc_node *node)
{
	return (int)(node - xbc_nodes);
}

extern "C" struct xbc_node *__init xbc_node_get_parent(struct xbc_node *node)
{
	return node->parent == XBC_NODE_MAX ? nullptr : &xbc_nodes[node->parent];
}

extern "C" struct xbc_node *__init xbc_node_get_child(struct xbc_node *node)
{
	return node->child ? &xbc_nodes[node->child] : nullptr;
}

extern "C" struct xbc_node *__init xbc_node_get_next(struct xbc_node *node)
{
	return node->next ? &xbc_nodes[node->next] : nullptr;
}

extern "C" const char *__init xbc_node_get_data(struct xbc_node *node)
{
	size_t offset = node->data & ~XBC_VALUE;

	if (WARN_ON(offset >= xbc_data_size))
		return nullptr;
	return xbc_data + offset;
}

// Consumes node's word from the front of *prefix when it is followed
// there by "." (consumed too) or the end.
static bool __init xbc_node_match_prefix(struct xbc_node *node, const char **prefix)
{
	const char *p = xbc_node_get_data(node);
	size_t len = strlen(p);

	if (strncmp(*prefix, p, len))
		return false;
	p = *prefix + len;
	if (*p == '.')
		p++;
	else if (*p != '\0')
		return false;
	*prefix = p;
	return true;
}

extern "C" struct xbc_node *__init xbc_node_find_subkey(struct xbc_node *parent, const char *key)
{
	struct xbc_node *node = parent ? xbc_node_get_subkey(parent) : xbc_root_node();

	while (node && xbc_node_is_key(node)) {
		if (!xbc_node_match_prefix(node, &key))
			node = xbc_node_get_next(node);
		else if (*key != '\0')
			node = xbc_node_get_subkey(node);
		else
			break;
	}
	return node;
}

extern "C" const char *__init xbc_node_find_value(struct xbc_node *parent, const char *key, struct xbc_node **vnode)
{
	struct xbc_node *node = xbc_node_find_subkey(parent, key);

	if (!node || !xbc_node_is_key(node))
		return nullptr;
	node = xbc_node_get_child(node);
	if (node && !xbc_node_is_value(node))
		return nullptr;
	if (vnode)
		*vnode = node;
	return node ? xbc_node_get_data(node) : "";
}

extern "C" int __init xbc_node_compose_key_after(struct xbc_node *root, struct xbc_node *node, char *buf, size_t size)
{
	u16 keys[XBC_DEPTH_MAX];
	int depth = 0, total = 0;

	if (!node || node == root)
		return -EINVAL;
	// A value, or an element deep in an array, stands for its key.
	while (node && xbc_node_is_value(node))
		node = xbc_node_get_parent(node);

	while (node && node != root) {
		keys[depth++] = (u16)xbc_node_index(node);
		if (depth == XBC_DEPTH_MAX)
			return -ERANGE;
		node = xbc_node_get_parent(node);
	}
	if (!node && root)
		return -EINVAL;

	while (--depth >= 0) {
		node = xbc_nodes + keys[depth];
		int ret = snprintf(buf, size, "%s%s", xbc_node_get_data(node), depth ? "." : "");
		if (ret < 0)
			return ret;
		if ((size_t)ret >= size) {
			size = 0;
		} else {
			size -= ret;
			buf += ret;
		}
		total += ret;
	}
	return total;
}

extern "C" struct xbc_node *__init xbc_node_find_next_leaf(struct xbc_node *root, struct xbc_node *node)
{
	if (unlikely(!xbc_data))
		return nullptr;

	if (!node) {
		node = root ? root : xbc_nodes;
	} else {
		struct xbc_node *next = xbc_node_get_subkey(node);
		if (next) {
			node = next;
		} else {
			if (node == root)
				return nullptr;
			// Climb to the first ancestor below root with a next sibling.
			while (!node->next) {
				node = xbc_node_get_parent(node);
				if (node == root)
					return nullptr;
				if (WARN_ON(!node))
					return nullptr;
			}
			node = xbc_node_get_next(node);
		}
	}

	while (node && !xbc_node_is_leaf(node))
		node = xbc_node_get_child(node);
	return node;
}

extern "C" const char *__init xbc_node_find_next_key_value(struct xbc_node *root, struct xbc_node **leaf)
{
	if (WARN_ON(!leaf))
		return nullptr;

	*leaf = xbc_node_find_next_leaf(root, *leaf);
	if (!*leaf)
		return nullptr;
	if ((*leaf)->child)
		return xbc_node_get_data(xbc_node_get_child(*leaf));
	return "";
}

// Measures with buf null (size 0); the running length stays an offset so
// that no pointer is ever formed past the buffer.
extern "C" int __init xbc_snprint_cmdline(char *buf, size_t size, struct xbc_node *root)
{
	struct xbc_node *knode, *vnode;
	const char *val;
	size_t len = 0;
	int ret;

	xbc_node_for_each_key_value(root, knode, val) {
		ret = xbc_node_compose_key_after(root, knode, xbc_namebuf, XBC_KEYLEN_MAX);
		if (ret < 0)
			return ret;

		vnode = xbc_node_get_child(knode);
		if (!vnode) {
			ret = snprintf(len < size ? buf + len : nullptr, len < size ? size - len : 0, "%s ",
				       xbc_namebuf);
			if (ret < 0)
				return ret;
			len += ret;
			continue;
		}
		xbc_array_for_each_value(vnode, val) {
			// Values holding white space are quoted so that they stay
			// one word on the command line.
			const char *q = strpbrk(val, " \t\r\n") ? "\"" : "";
			ret = snprintf(len < size ? buf + len : nullptr, len < size ? size - len : 0,
				       "%s=%s%s%s ", xbc_namebuf, q, val, q);
			if (ret < 0)
				return ret;
			len += ret;
		}
	}
	return (int)len;
}

// --- Tree building --------------------------------------------------------

static int __init xbc_init_node(struct xbc_node *node, const char *data, u16 flag)
{
	size_t offset = data - xbc_data;

	// The offset of the terminating NUL (an empty value at the very end
	// of a text of the largest size) still fits the 15-bit field.
	if (WARN_ON(offset > XBC_DATA_MAX))
		return -EINVAL;
	node->data = (u16)offset | flag;
	node->child = 0;
	node->next = 0;
	return 0;
}

static struct xbc_node *__init xbc_add_node(const char *data, u16 flag)
{
	if (xbc_node_num == XBC_NODE_MAX)
		return nullptr;
	struct xbc_node *node = &xbc_nodes[xbc_node_num];
	if (xbc_init_node(node, data, flag))
		return nullptr;
	xbc_node_num++;
	return node;
}

static struct xbc_node *__init xbc_last_sibling(struct xbc_node *node)
{
	while (node->next)
		node = xbc_node_get_next(node);
	return node;
}

static struct xbc_node *__init xbc_last_child(struct xbc_node *node)
{
	while (node->child)
		node = xbc_node_get_child(node);
	return node;
}

// Adds a node under last_parent (or as the last top-level key): as its
// first child when head is set or it has none, else behind the last one.
static struct xbc_node *__init __xbc_add_sibling(const char *data, u16 flag, bool head)
{
	struct xbc_node *node = xbc_add_node(data, flag);

	if (!node) {
		xbc_parse_error("Too many nodes", data);
		return nullptr;
	}
	if (!last_parent) {
		node->parent = XBC_NODE_MAX;
		xbc_last_sibling(xbc_nodes)->next = (u16)xbc_node_index(node);
	} else {
		node->parent = (u16)xbc_node_index(last_parent);
		if (!last_parent->child || head) {
			node->next = last_parent->child;
			last_parent->child = (u16)xbc_node_index(node);
		} else {
			xbc_last_sibling(xbc_node_get_child(last_parent))->next = (u16)xbc_node_index(node);
		}
	}
	return node;
}

static struct xbc_node *__init xbc_add_child(const char *data, u16 flag)
{
	struct xbc_node *node = __xbc_add_sibling(data, flag, false);

	if (node)
		last_parent = node;
	return node;
}

static bool __init xbc_valid_keyword(const char *key)
{
	if (key[0] == '\0')
		return false;
	while (isalnum(*key) || *key == '-' || *key == '_')
		key++;
	return *key == '\0';
}

static char *__init skip_comment(char *p)
{
	char *ret = strchr(p, '\n');

	if (!ret)
		ret = p + strlen(p);
	else
		ret++;
	return ret;
}

static char *__init skip_spaces_until_newline(char *p)
{
	while (isspace(*p) && *p != '\n')
		p++;
	return p;
}

static int __init __xbc_open_brace(char *p)
{
	if (brace_index >= XBC_DEPTH_MAX)
		return xbc_parse_error("Exceed max depth of braces", p);
	open_brace[brace_index++] = (u16)xbc_node_index(last_parent);
	return 0;
}

static int __init __xbc_close_brace(char *p)
{
	brace_index--;
	if (!last_parent || brace_index < 0 || open_brace[brace_index] != xbc_node_index(last_parent))
		return xbc_parse_error("Unexpected closing brace", p);

	if (brace_index == 0)
		last_parent = nullptr;
	else
		last_parent = &xbc_nodes[open_brace[brace_index - 1]];
	return 0;
}

// Parses one value at *__v: returns the delimiter that ended it (0 at the
// end of the text, a newline for a comment) or an error; the value's start
// goes to *__v and the continuation point to *__n. Right behind the
// operator a newline ends an empty value (only a comment lets the value
// start on a later line); behind a "," the next element may start on a
// later line.
static int __init __xbc_parse_value(char **__v, char **__n, bool after_op)
{
	char *p, *v = *__v;
	int c, quotes = 0;

	v = after_op ? skip_spaces_until_newline(v) : skip_spaces(v);
	while (*v == '#') {
		v = skip_comment(v);
		v = skip_spaces(v);
	}
	if (*v == '"' || *v == '\'') {
		quotes = *v;
		v++;
	}
	p = v - 1;
	while ((c = (unsigned char)*++p)) {
		if (!isprint(c) && !isspace(c))
			return xbc_parse_error("Non printable value", p);
		if (quotes) {
			if (c != quotes)
				continue;
			quotes = 0;
			*p++ = '\0';
			while (*p == ' ' || *p == '\t')
				p++;
			c = (unsigned char)*p;
			if (c && !strchr(",;\n#}", c))
				return xbc_parse_error("No value delimiter", p);
			if (c)
				p++;
			break;
		}
		if (strchr(",;\n#}", c)) {
			*p++ = '\0';
			v = strim(v);
			break;
		}
	}

	if (quotes)
		return xbc_parse_error("No closing quotes", p);
	if (c == '#') {
		p = skip_comment(p);
		c = '\n';
	}
	*__n = p;
	*__v = v;
	return c;
}

// Parses the elements behind the first one of an array; each becomes the
// child of the one before.
static int __init xbc_parse_array(char **__v)
{
	struct xbc_node *node;
	char *next;
	int c = 0;

	if (last_parent->child)
		last_parent = xbc_node_get_child(last_parent);

	do {
		c = __xbc_parse_value(__v, &next, false);
		if (c < 0)
			return c;
		node = xbc_add_child(*__v, XBC_VALUE);
		if (!node)
			return -ENOMEM;
		*__v = next;
	} while (c == ',');
	node->child = 0;
	return c;
}

static struct xbc_node *__init find_match_node(struct xbc_node *node, const char *k)
{
	while (node) {
		if (!strcmp(xbc_node_get_data(node), k))
			break;
		node = xbc_node_get_next(node);
	}
	return node;
}

static int __init __xbc_add_key(char *k)
{
	struct xbc_node *node, *child;

	if (!xbc_valid_keyword(k))
		return xbc_parse_error("Invalid keyword", k);

	if (unlikely(xbc_node_num == 0)) {
		node = nullptr;
	} else if (!last_parent) {
		node = find_match_node(xbc_nodes, k);
	} else {
		child = xbc_node_get_child(last_parent);
		if (child && xbc_node_is_value(child))
			child = xbc_node_get_next(child);
		node = find_match_node(child, k);
	}

	if (node) {
		last_parent = node;
	} else {
		node = xbc_add_child(k, XBC_KEY);
		if (!node)
			return -ENOMEM;
	}
	return 0;
}

static int __init __xbc_parse_keys(char *k)
{
	char *p;
	int ret;

	k = strim(k);
	while ((p = strchr(k, '.'))) {
		*p++ = '\0';
		ret = __xbc_add_key(k);
		if (ret)
			return ret;
		k = p;
	}
	return __xbc_add_key(k);
}

static int __init xbc_parse_kv(char **k, char *v, int op)
{
	struct xbc_node *prev_parent = last_parent;
	struct xbc_node *child;
	char *next;
	int c, ret;

	ret = __xbc_parse_keys(*k);
	if (ret)
		return ret;

	c = __xbc_parse_value(&v, &next, true);
	if (c < 0)
		return c;

	child = xbc_node_get_child(last_parent);
	if (child && xbc_node_is_value(child)) {
		if (op == '=')
			return xbc_parse_error("Value is redefined", v);
		if (op == ':') {
			// Overwrite in place: the array behind it is dropped, the
			// link to the subkeys stays.
			u16 nidx = child->next;
			if (xbc_init_node(child, v, XBC_VALUE) < 0)
				return xbc_parse_error("Failed to override value", v);
			child->next = nidx;
			goto array;
		}
		// "+=": append behind the last element.
		last_parent = xbc_last_child(child);
	}
	// The value is always its key's first child.
	if (!__xbc_add_sibling(v, XBC_VALUE, true))
		return -ENOMEM;

array:
	if (c == ',') {
		c = xbc_parse_array(&next);
		if (c < 0)
			return c;
	}

	last_parent = prev_parent;

	if (c == '}') {
		ret = __xbc_close_brace(next - 1);
		if (ret < 0)
			return ret;
	}

	*k = next;
	return 0;
}

// A valueless key, ended by ";", a newline, a comment or "}".
static int __init xbc_parse_key(char **k, char *n)
{
	struct xbc_node *prev_parent = last_parent;
	int ret;

	*k = strim(*k);
	if (**k != '\0') {
		ret = __xbc_parse_keys(*k);
		if (ret)
			return ret;
		last_parent = prev_parent;
	}
	*k = n;
	return 0;
}

static int __init xbc_open_brace(char **k, char *n)
{
	int ret = __xbc_parse_keys(*k);

	if (ret)
		return ret;
	*k = n;
	return __xbc_open_brace(n - 1);
}

static int __init xbc_close_brace(char **k, char *n)
{
	int ret = xbc_parse_key(k, n);

	if (ret)
		return ret;
	return __xbc_close_brace(n - 1);
}

static int __init xbc_verify_tree(void)
{
	int i, depth, len, wlen;
	struct xbc_node *n, *m;

	if (brace_index) {
		n = &xbc_nodes[open_brace[brace_index - 1]];
		return xbc_parse_error("Brace is not closed", xbc_node_get_data(n));
	}

	if (xbc_node_num == 0) {
		xbc_parse_error("Empty config", xbc_data);
		return -ENOENT;
	}

	for (i = 0; i < xbc_node_num; i++) {
		if (xbc_nodes[i].next > xbc_node_num)
			return xbc_parse_error("No closing brace", xbc_node_get_data(xbc_nodes + i));
	}

	// Depth-first over the keys: composed key length (each word and its
	// dot or NUL) and number of words.
	n = &xbc_nodes[0];
	depth = 1;
	len = 0;
	while (n) {
		wlen = (int)strlen(xbc_node_get_data(n)) + 1;
		len += wlen;
		if (len > XBC_KEYLEN_MAX)
			return xbc_parse_error("Too long key length", xbc_node_get_data(n));

		m = xbc_node_get_subkey(n);
		if (m) {
			depth++;
			if (depth > XBC_DEPTH_MAX)
				return xbc_parse_error("Too many key words", xbc_node_get_data(m));
			n = m;
			continue;
		}
		len -= wlen;
		m = xbc_node_get_next(n);
		while (!m) {
			n = xbc_node_get_parent(n);
			if (!n)
				break;
			len -= (int)strlen(xbc_node_get_data(n)) + 1;
			depth--;
			m = xbc_node_get_next(n);
		}
		n = m;
	}
	return 0;
}

static int __init xbc_parse_tree(void)
{
	char *p, *q;
	int ret = 0, c;

	last_parent = nullptr;
	p = xbc_data;
	do {
		q = strpbrk(p, "{}=+;:\n#");
		if (!q) {
			p = skip_spaces(p);
			if (*p != '\0')
				ret = xbc_parse_error("No delimiter", p);
			break;
		}

		c = *q;
		*q++ = '\0';
		switch (c) {
		case ':':
		case '+':
			if (*q++ != '=') {
				ret = xbc_parse_error(c == '+' ? "Wrong '+' operator" : "Wrong ':' operator", q - 2);
				break;
			}
			[[fallthrough]];
		case '=':
			ret = xbc_parse_kv(&p, q, c);
			break;
		case '{':
			ret = xbc_open_brace(&p, q);
			break;
		case '#':
			q = skip_comment(q);
			[[fallthrough]];
		case ';':
		case '\n':
			ret = xbc_parse_key(&p, q);
			break;
		case '}':
			ret = xbc_close_brace(&p, q);
			break;
		}
	} while (!ret);

	return ret;
}

extern "C" int __init xbc_init(const char *data, size_t size, const char **emsg, int *epos)
{
	int ret;

	if (epos)
		*epos = -1;

	if (xbc_data) {
		if (emsg)
			*emsg = "Bootconfig is already initialized";
		return -EBUSY;
	}
	if (size > XBC_DATA_MAX || size == 0) {
		if (emsg)
			*emsg = size ? "Config data is too big" : "Config data is empty";
		return -ERANGE;
	}

	xbc_data = (char *)xbc_alloc_mem(size + 1);
	if (!xbc_data) {
		if (emsg)
			*emsg = "Failed to allocate bootconfig data";
		return -ENOMEM;
	}
	memcpy(xbc_data, data, size);
	xbc_data[size] = '\0';
	xbc_data_size = size + 1;

	xbc_nodes = (struct xbc_node *)xbc_alloc_mem(sizeof(struct xbc_node) * XBC_NODE_MAX);
	if (!xbc_nodes) {
		if (emsg)
			*emsg = "Failed to allocate bootconfig nodes";
		_xbc_exit(true);
		return -ENOMEM;
	}
	memset(xbc_nodes, 0, sizeof(struct xbc_node) * XBC_NODE_MAX);

	ret = xbc_parse_tree();
	if (!ret)
		ret = xbc_verify_tree();

	if (ret < 0) {
		if (epos)
			*epos = xbc_err_pos;
		if (emsg)
			*emsg = xbc_err_msg;
		_xbc_exit(true);
	} else {
		ret = xbc_node_num;
	}
	return ret;
}
