// The boot configuration parser: texts against the trees they give, every
// error with its message and offset, the limits, navigation, command-line
// rendering and the RAM-disk trailer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/bootconfig.h>
#include <orvek/errno.h>

namespace {

struct Parsed {
	int ret;
	const char *msg;
	int pos;
};

Parsed parse(const std::string &text)
{
	Parsed p{0, nullptr, -2};
	p.ret = xbc_init(text.data(), text.size(), &p.msg, &p.pos);
	return p;
}

// Every leaf key as "dotted.key" or "dotted.key=v1|v2", one per line, in
// walk order.
std::string dump_tree()
{
	std::string out;
	struct xbc_node *leaf;
	const char *val;
	char key[XBC_KEYLEN_MAX];

	xbc_node_for_each_key_value(nullptr, leaf, val) {
		EXPECT_GE(xbc_node_compose_key(leaf, key, sizeof(key)), 0);
		out += key;
		struct xbc_node *vnode = xbc_node_get_child(leaf);
		if (vnode) {
			out += "=";
			const char *sep = "";
			xbc_array_for_each_value(vnode, val) {
				out += sep;
				out += val;
				sep = "|";
			}
		}
		out += "\n";
	}
	return out;
}

class Bootconfig : public ::testing::Test {
protected:
	void TearDown() override
	{
		_xbc_exit(true);
		host::kmalloc_fail_nth(0);
		EXPECT_EQ(host::memblock_live_blocks(), 0u);
	}
};

TEST_F(Bootconfig, TextsGiveTrees)
{
	const struct {
		const char *text;
		const char *tree;
	} cases[] = {
		{"a.b = 1\na { b += 2, 3 }", "a.b=1|2|3\n"},
		{"a.b = 1, 2\na.b := 5", "a.b=5\n"},
		{"a = 1\na.c = 2", "a=1\na.c=2\n"},
		{"a.c = 2\na = 1", "a=1\na.c=2\n"},
		{"a = 1\na.c = 2\na := 3, 4", "a=3|4\na.c=2\n"},
		{"a += 1", "a=1\n"},
		{"a := 1", "a=1\n"},
		{"x = \"a, b; c\"", "x=a, b; c\n"},
		{"x = 'say \"hi\"' # quoted", "x=say \"hi\"\n"},
		{"x = \"a b\", c", "x=a b|c\n"},
		{"x = \"\"", "x=\n"},
		{"x =\n", "x=\n"},
		{"x =\ny = 1", "x=\ny=1\n"},
		{"x;y\nz\n", "x\ny\nz\n"},
		{"x = # note\n3", "x=3\n"},
		{"x = # one\n# two\n\n  4", "x=4\n"},
		{"k = v  ", "k=v  \n"},
		{"k = v  \n", "k=v\n"},
		{"a = 1, \n   2,\n3", "a=1|2|3\n"},
		{"a = 1,,2", "a=1||2\n"},
		{"a=1;b=2;c;", "a=1\nb=2\nc\n"},
		{"# head\n\n a.b = 1 # tail\n#\n", "a.b=1\n"},
		{"a { b { c = 1 } d = 2 }", "a.b.c=1\na.d=2\n"},
		{"a { b = 1}", "a.b=1\n"},
		{"a {\n  b\n  c = x\n}\nd\n", "a.b\na.c=x\nd\n"},
		{"a.b { c = 1 }\na { b.d = 2 }", "a.b.c=1\na.b.d=2\n"},
		{"a.b = 1\nc = 2\na.d = 3", "a.b=1\na.d=3\nc=2\n"},
		{"k-1_x.\xe9t\xe9 = caf\xe9", "k-1_x.\xe9t\xe9=caf\xe9\n"},
		{"x = a\tb", "x=a\tb\n"},
		{"x { }", "x\n"},
		{"x = 1 }", nullptr}, // error, checked below
	};
	for (const auto &c : cases) {
		if (!c.tree)
			continue;
		SCOPED_TRACE(c.text);
		Parsed p = parse(c.text);
		ASSERT_GT(p.ret, 0) << (p.msg ? p.msg : "");
		EXPECT_EQ(p.pos, -1);
		EXPECT_EQ(dump_tree(), c.tree);
		_xbc_exit(true);
	}
}

TEST_F(Bootconfig, NodeLayout)
{
	// a.b = 1, 2 then a.c: key a, key b, values 1 -> 2 chained by child,
	// key c behind b.
	ASSERT_EQ(parse("a.b = 1, 2\na.c;").ret, 5);
	struct xbc_node *a = xbc_root_node();
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(xbc_node_index(a), 0);
	EXPECT_EQ(a->parent, XBC_NODE_MAX);
	EXPECT_EQ(xbc_node_get_parent(a), nullptr);
	struct xbc_node *b = xbc_node_get_child(a);
	EXPECT_STREQ(xbc_node_get_data(b), "b");
	struct xbc_node *v1 = xbc_node_get_child(b);
	ASSERT_TRUE(xbc_node_is_value(v1));
	EXPECT_TRUE(xbc_node_is_array(v1));
	struct xbc_node *v2 = xbc_node_get_child(v1);
	EXPECT_STREQ(xbc_node_get_data(v2), "2");
	EXPECT_EQ(xbc_node_get_parent(v2), v1);
	EXPECT_EQ(v2->child, 0);
	EXPECT_FALSE(xbc_node_is_array(v2));
	struct xbc_node *c = xbc_node_get_next(b);
	EXPECT_STREQ(xbc_node_get_data(c), "c");
	EXPECT_EQ(xbc_node_get_parent(c), a);
	EXPECT_TRUE(xbc_node_is_leaf(c));
	EXPECT_FALSE(xbc_node_is_leaf(a));

	// A value stays its key's first child when subkeys come first.
	_xbc_exit(true);
	ASSERT_GT(parse("a.c = 2\na = 1").ret, 0);
	struct xbc_node *first = xbc_node_get_child(xbc_root_node());
	EXPECT_TRUE(xbc_node_is_value(first));
	EXPECT_STREQ(xbc_node_get_data(first), "1");
	EXPECT_STREQ(xbc_node_get_data(xbc_node_get_subkey(xbc_root_node())), "c");
}

TEST_F(Bootconfig, ErrorsCarryMessageAndOffset)
{
	const struct {
		const char *text;
		int ret;
		const char *msg;
		int pos;
	} cases[] = {
		{"a.b = 1\na { b += 2, 3 }\na.b = 4", -EINVAL, "Value is redefined", 30},
		{"x = \"ab\" c", -EINVAL, "No value delimiter", 9},
		{"x = \"abc", -EINVAL, "No closing quotes", 8},
		{"x = 'abc\"", -EINVAL, "No closing quotes", 9},
		{"a b = 1", -EINVAL, "Invalid keyword", 0},
		{"ok = 1\n  a..b = 1", -EINVAL, "Invalid keyword", 11},
		{"{ a = 1 }", -EINVAL, "Invalid keyword", 0},
		{"a* = 1", -EINVAL, "Invalid keyword", 0},
		{"a+b = 1", -EINVAL, "Wrong '+' operator", 1},
		{"a:b = 1", -EINVAL, "Wrong ':' operator", 1},
		{"a +", -EINVAL, "Wrong '+' operator", 2},
		{"}", -EINVAL, "Unexpected closing brace", 0},
		{"a = 1 }", -EINVAL, "Unexpected closing brace", 6},
		{"a { b } }", -EINVAL, "Unexpected closing brace", 8},
		{"a {", -EINVAL, "Brace is not closed", 0},
		{"a { b {\n}", -EINVAL, "Brace is not closed", 0},
		{"x { y { c = 1 }", -EINVAL, "Brace is not closed", 0},
		{"abc", -EINVAL, "No delimiter", 0},
		{"a = 1\n  xyz", -EINVAL, "No delimiter", 8},
		{"x = a\x01b", -EINVAL, "Non printable value", 5},
		{"x = \"a\x7f\"", -EINVAL, "Non printable value", 6},
		{"\n\n# only a comment\n  \n", -ENOENT, "Empty config", 0},
		{";;\n", -ENOENT, "Empty config", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		Parsed p = parse(c.text);
		EXPECT_EQ(p.ret, c.ret);
		EXPECT_STREQ(p.msg, c.msg);
		EXPECT_EQ(p.pos, c.pos);
		// A failed parse leaves nothing behind.
		EXPECT_EQ(xbc_root_node(), nullptr);
		EXPECT_EQ(host::memblock_live_blocks(), 0u);
	}
}

TEST_F(Bootconfig, SizeLimits)
{
	Parsed p = parse("");
	EXPECT_EQ(p.ret, -ERANGE);
	EXPECT_STREQ(p.msg, "Config data is empty");
	EXPECT_EQ(p.pos, -1);

	std::string big(XBC_DATA_MAX + 1, ' ');
	big.replace(0, 4, "a=1\n");
	p = parse(big);
	EXPECT_EQ(p.ret, -ERANGE);
	EXPECT_STREQ(p.msg, "Config data is too big");
	EXPECT_EQ(p.pos, -1);

	// The largest text, ending in an operator: the empty value sits at
	// offset 32767, on the terminating NUL.
	std::string max(XBC_DATA_MAX, ' ');
	max.replace(0, 4, "a=1\n");
	max.replace(max.size() - 3, 3, "x =");
	ASSERT_EQ(parse(max).ret, 4);
	EXPECT_EQ(dump_tree(), "a=1\nx=\n");
	int nodes = 0;
	size_t data_size = 0;
	EXPECT_EQ(xbc_get_info(&nodes, &data_size), 0);
	EXPECT_EQ(nodes, 4);
	EXPECT_EQ(data_size, (size_t)XBC_DATA_MAX + 1);
}

TEST_F(Bootconfig, NodeLimit)
{
	// One key and 8191 values fill the node array exactly; one more
	// value does not fit.
	std::string text = "k=";
	for (int i = 0; i < XBC_NODE_MAX - 1; i++)
		text += i ? ",1" : "1";
	ASSERT_EQ(parse(text).ret, XBC_NODE_MAX);
	_xbc_exit(true);

	text += ",2";
	Parsed p = parse(text);
	EXPECT_EQ(p.ret, -ENOMEM);
	EXPECT_STREQ(p.msg, "Too many nodes");
	EXPECT_EQ(p.pos, (int)text.size() - 1);
}

TEST_F(Bootconfig, DepthAndKeyLimits)
{
	// Sixteen nested braces are accepted (their keys make 16 words), the
	// seventeenth is not.
	std::string nest, close;
	for (int i = 0; i < 16; i++) {
		nest += "k" + std::to_string(i) + " { ";
		close += "}";
	}
	Parsed ok = parse(nest + close);
	ASSERT_GT(ok.ret, 0) << ok.msg << " at " << ok.pos;
	_xbc_exit(true);
	Parsed p = parse(nest + "x { } " + close);
	EXPECT_EQ(p.ret, -EINVAL);
	EXPECT_STREQ(p.msg, "Exceed max depth of braces");
	EXPECT_EQ(p.pos, (int)nest.size() + 2);

	// A key of 16 words parses, but composing it from the top is out of
	// range; 17 words fail at the 17th word.
	std::string key16;
	for (int i = 0; i < 16; i++)
		key16 += (i ? "." : "") + std::string(1, 'a' + i);
	ASSERT_GT(parse(key16 + " = 1").ret, 0);
	struct xbc_node *leaf = xbc_node_find_next_leaf(nullptr, nullptr);
	char buf[XBC_KEYLEN_MAX];
	EXPECT_EQ(xbc_node_compose_key(leaf, buf, sizeof(buf)), -ERANGE);
	EXPECT_EQ(xbc_node_compose_key_after(xbc_root_node(), leaf, buf, sizeof(buf)), 29);
	EXPECT_STREQ(buf, "b.c.d.e.f.g.h.i.j.k.l.m.n.o.p");
	_xbc_exit(true);
	p = parse(key16 + ".q = 1");
	EXPECT_EQ(p.ret, -EINVAL);
	EXPECT_STREQ(p.msg, "Too many key words");
	EXPECT_EQ(p.pos, 32);

	// The composed key counts every word, its dot and the NUL: 256 fits.
	std::string w253(253, 'w');
	ASSERT_GT(parse("a." + w253 + " = 1").ret, 0);
	EXPECT_EQ(xbc_node_compose_key(xbc_node_find_next_leaf(nullptr, nullptr), buf, sizeof(buf)), 256 - 1);
	_xbc_exit(true);
	p = parse("x = 1\na." + w253 + "w = 1");
	EXPECT_EQ(p.ret, -EINVAL);
	EXPECT_STREQ(p.msg, "Too long key length");
	EXPECT_EQ(p.pos, 8);
}

TEST_F(Bootconfig, InitRefusesSecondTextAndAllocationFailures)
{
	ASSERT_GT(parse("a = 1").ret, 0);
	Parsed p = parse("b = 2");
	EXPECT_EQ(p.ret, -EBUSY);
	EXPECT_STREQ(p.msg, "Bootconfig is already initialized");
	EXPECT_EQ(dump_tree(), "a=1\n");
	_xbc_exit(true);

	int nodes;
	EXPECT_EQ(xbc_get_info(&nodes, nullptr), -ENODEV);
	EXPECT_EQ(xbc_root_node(), nullptr);
	EXPECT_EQ(xbc_find_node("a"), nullptr);
	EXPECT_EQ(xbc_node_find_next_leaf(nullptr, nullptr), nullptr);

	host::kmalloc_fail_nth(1);
	p = parse("a = 1");
	EXPECT_EQ(p.ret, -ENOMEM);
	EXPECT_STREQ(p.msg, "Failed to allocate bootconfig data");
	host::kmalloc_fail_nth(2);
	p = parse("a = 1");
	EXPECT_EQ(p.ret, -ENOMEM);
	EXPECT_STREQ(p.msg, "Failed to allocate bootconfig nodes");
	EXPECT_EQ(host::memblock_live_blocks(), 0u);
	EXPECT_EQ(xbc_root_node(), nullptr);

	// Null message and position pointers are allowed.
	EXPECT_EQ(xbc_init("}", 1, nullptr, nullptr), -EINVAL);
}

TEST_F(Bootconfig, FindKeysAndValues)
{
	ASSERT_GT(parse("a.b = 1\na.bc = 2\na.e.f = 3\nv\narr = x, y").ret, 0);
	struct xbc_node *ab = xbc_find_node("a.b");
	ASSERT_NE(ab, nullptr);
	EXPECT_STREQ(xbc_node_get_data(ab), "b");
	EXPECT_EQ(xbc_find_node("a.b."), ab);
	EXPECT_STREQ(xbc_node_get_data(xbc_find_node("a.bc")), "bc");
	EXPECT_EQ(xbc_find_node("a.bcd"), nullptr);
	EXPECT_EQ(xbc_find_node("a.b.1"), nullptr);
	EXPECT_EQ(xbc_find_node("b"), nullptr);
	struct xbc_node *a = xbc_find_node("a");
	EXPECT_EQ(xbc_node_find_subkey(a, "e.f"), xbc_find_node("a.e.f"));

	struct xbc_node *vnode = (struct xbc_node *)1;
	EXPECT_STREQ(xbc_find_value("a.b", &vnode), "1");
	ASSERT_NE(vnode, nullptr);
	EXPECT_TRUE(xbc_node_is_value(vnode));
	// A key with only subkeys has no value; a valueless leaf has "".
	EXPECT_EQ(xbc_find_value("a", nullptr), nullptr);
	EXPECT_EQ(xbc_find_value("a.e", nullptr), nullptr);
	EXPECT_STREQ(xbc_find_value("v", &vnode), "");
	EXPECT_EQ(vnode, nullptr);
	EXPECT_STREQ(xbc_find_value("arr", nullptr), "x");
	EXPECT_EQ(xbc_find_value("nope", nullptr), nullptr);
	EXPECT_STREQ(xbc_node_find_value(a, "e.f", nullptr), "3");

	// Leaf walk under a subtree, and key/value pairs from it.
	std::vector<std::string> seen;
	struct xbc_node *leaf;
	const char *val;
	xbc_node_for_each_key_value(a, leaf, val) seen.push_back(std::string(xbc_node_get_data(leaf)) + "=" + val);
	EXPECT_EQ(seen, (std::vector<std::string>{"b=1", "bc=2", "f=3"}));
	EXPECT_EQ(xbc_node_find_next_key_value(a, nullptr), nullptr);

	// Composing: a value stands for its key, any array element too; the
	// root itself and a node outside root are refused.
	char buf[64];
	struct xbc_node *arr = xbc_find_node("arr");
	struct xbc_node *second = xbc_node_get_child(xbc_node_get_child(arr));
	EXPECT_EQ(xbc_node_compose_key(second, buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "arr");
	EXPECT_EQ(xbc_node_compose_key_after(a, a, buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(xbc_node_compose_key_after(a, arr, buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(xbc_node_compose_key(nullptr, buf, sizeof(buf)), -EINVAL);
	// A short buffer gets a terminated prefix and the full length.
	EXPECT_EQ(xbc_node_compose_key(xbc_find_node("a.e.f"), buf, 4), 5);
	EXPECT_STREQ(buf, "a.e");
}

TEST_F(Bootconfig, CommandLineRendering)
{
	ASSERT_GT(parse("kernel {\n foo = 1\n bar = \"x y\"\n baz\n}\n"
			"kernel.arr = 1, \"2 3\"\ninit.console = ttyS0\nother = z")
			  .ret,
		  0);
	const char *expect = "foo=1 bar=\"x y\" baz arr=1 arr=\"2 3\" ";
	struct xbc_node *kernel = xbc_find_node("kernel");
	int len = xbc_snprint_cmdline(nullptr, 0, kernel);
	EXPECT_EQ(len, (int)strlen(expect));
	std::string buf(len + 1, '\xff');
	EXPECT_EQ(xbc_snprint_cmdline(buf.data(), buf.size(), kernel), len);
	EXPECT_STREQ(buf.c_str(), expect);

	// A short buffer is filled and terminated, never overrun, and the
	// full length still comes back.
	char small[12];
	memset(small, '\xff', sizeof(small));
	EXPECT_EQ(xbc_snprint_cmdline(small, 10, kernel), len);
	EXPECT_EQ(std::string(small), "foo=1 bar");
	EXPECT_EQ(small[10], '\xff');

	char ibuf[64];
	EXPECT_EQ(xbc_snprint_cmdline(ibuf, sizeof(ibuf), xbc_find_node("init")), 14);
	EXPECT_STREQ(ibuf, "console=ttyS0 ");
	_xbc_exit(true);

	// A "kernel" key with only a value: the root itself cannot be
	// composed, so nothing is rendered.
	ASSERT_GT(parse("kernel = 1").ret, 0);
	EXPECT_EQ(xbc_snprint_cmdline(nullptr, 0, xbc_find_node("kernel")), -EINVAL);
}

TEST_F(Bootconfig, LateExitFreesThroughThePageAllocatorPath)
{
	size_t before = host::memblock_late_frees;
	ASSERT_GT(parse("a = 1").ret, 0);
	xbc_exit();
	EXPECT_EQ(host::memblock_late_frees, before + 2);
	EXPECT_EQ(xbc_root_node(), nullptr);
	EXPECT_EQ(xbc_get_info(nullptr, nullptr), -ENODEV);
	// A new text may be loaded after an exit.
	ASSERT_GT(parse("b = 2").ret, 0);
	EXPECT_EQ(dump_tree(), "b=2\n");
}

// The RAM-disk trailer: text, size, checksum, magic, padding.
std::string make_initrd(const std::string &prefix, const std::string &text, size_t pad, int size_delta = 0,
			int csum_delta = 0)
{
	std::string img = prefix + text;
	uint32_t size = (uint32_t)text.size() + size_delta;
	uint32_t csum = xbc_calc_checksum(text.data(), (uint32_t)text.size()) + csum_delta;
	for (int i = 0; i < 4; i++)
		img += (char)(size >> (8 * i));
	for (int i = 0; i < 4; i++)
		img += (char)(csum >> (8 * i));
	img += BOOTCONFIG_MAGIC;
	img += std::string(pad, '\0');
	return img;
}

TEST(BootconfigBlob, FoundWithUpToThreeBytesOfPadding)
{
	const std::string text = "kernel.foo = \xff\xfe bar\n";
	for (size_t pad = 0; pad <= 4; pad++) {
		SCOPED_TRACE(pad);
		std::string img = make_initrd("CPIOCPIO", text, pad);
		u32 size = 0;
		const char *data = xbc_find_initrd_blob(img.data(), img.data() + img.size(), &size);
		if (pad == 4) {
			EXPECT_EQ(data, nullptr);
			continue;
		}
		ASSERT_EQ(data, img.data() + 8);
		EXPECT_EQ(size, text.size());
	}
	// The text may fill the RAM disk from its first byte.
	std::string img = make_initrd("", text, 1);
	u32 size;
	EXPECT_EQ(xbc_find_initrd_blob(img.data(), img.data() + img.size(), &size), img.data());

	// No magic, or a RAM disk smaller than a trailer.
	std::string plain(64, 'x');
	EXPECT_EQ(xbc_find_initrd_blob(plain.data(), plain.data() + plain.size(), &size), nullptr);
	EXPECT_EQ(xbc_find_initrd_blob(plain.data(), plain.data() + 3, &size), nullptr);
}

TEST(BootconfigBlob, BadSizeAndChecksumAreReported)
{
	const std::string text = "a = 1\n";
	u32 size;
	host::printk_clear();
	std::string img = make_initrd("xy", text, 0, 3);
	EXPECT_EQ(xbc_find_initrd_blob(img.data(), img.data() + img.size(), &size), nullptr);
	EXPECT_EQ(host::printk_log(), "bootconfig size 9 is greater than initrd size " + std::to_string(img.size()) + "\n");

	host::printk_clear();
	img = make_initrd("xy", text, 2, 0, 1);
	EXPECT_EQ(xbc_find_initrd_blob(img.data(), img.data() + img.size(), &size), nullptr);
	EXPECT_EQ(host::printk_log(), "bootconfig checksum failed\n");
}

} // namespace
