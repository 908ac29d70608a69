#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "pldm_package.h"

#include "kernel_names.h"
#include "host_support.h"
#include <orvek/errno.h>
#include <orvek/pldmfw.h>
#include <orvek/string.h>

using namespace pldmtest;

namespace {

/* A test driver recording every operation it is asked to perform. */
struct TestDriver {
	struct pldmfw ctx;
	std::vector<std::string> log;
	std::vector<int> flags;
	std::vector<int> flashed;
	std::vector<uint8_t> package_data;
	uint16_t want_vendor = 0x8086;
	int fail_flash_at = -1;
	int finalize_result = 0;
	bool has_finalize = true;
};

TestDriver *drv(struct pldmfw *c) { return reinterpret_cast<TestDriver *>(c); }

bool match_vendor(struct pldmfw *c, struct pldmfw_record *rec)
{
	struct pldmfw_desc_tlv *d;
	drv(c)->log.push_back("match");
	list_for_each_entry(d, &rec->descs, entry)
		if (d->type == PLDM_DESC_ID_PCI_VENDOR_ID && d->size == 2 &&
		    (d->data[0] | d->data[1] << 8) == drv(c)->want_vendor)
			return true;
	return false;
}

int send_pkg(struct pldmfw *c, const u8 *data, u16 len)
{
	drv(c)->log.push_back("pkg");
	drv(c)->package_data.assign(data, data + len);
	return 0;
}

int send_table(struct pldmfw *c, struct pldmfw_component *comp, u8 flag)
{
	drv(c)->log.push_back("table");
	drv(c)->flags.push_back(flag);
	(void)comp;
	return 0;
}

int flash(struct pldmfw *c, struct pldmfw_component *comp)
{
	TestDriver *d = drv(c);
	d->log.push_back("flash");
	/* Reads the whole payload: ASan catches a component past the file. */
	unsigned sum = 0;
	for (u32 i = 0; i < comp->component_size; i++)
		sum += comp->component_data[i];
	(void)sum;
	d->flashed.push_back(comp->identifier);
	if ((int)d->flashed.size() - 1 == d->fail_flash_at)
		return -EIO;
	return 0;
}

int finalize(struct pldmfw *c)
{
	drv(c)->log.push_back("finalize");
	return drv(c)->finalize_result;
}

const pldmfw_ops ops_with_finalize = { match_vendor, send_pkg, send_table, flash, finalize };
const pldmfw_ops ops_no_finalize = { match_vendor, send_pkg, send_table, flash, nullptr };

int fake_device;

int run(TestDriver &d, const std::vector<uint8_t> &image)
{
	d.ctx.ops = d.has_finalize ? &ops_with_finalize : &ops_no_finalize;
	d.ctx.dev = reinterpret_cast<struct device *>(&fake_device);
	/* Exact-size heap copy so any read past the file is caught by ASan. */
	u8 *copy = static_cast<u8 *>(malloc(image.size() ? image.size() : 1));
	if (!image.empty())
		memcpy(copy, image.data(), image.size());
	struct firmware fw = { image.size(), copy };
	int ret = pldmfw_flash_image(&d.ctx, &fw);
	free(copy);
	return ret;
}

Desc vendor(uint16_t v) { return { PLDM_DESC_ID_PCI_VENDOR_ID, { (uint8_t)v, (uint8_t)(v >> 8) } }; }

Package basic(uint8_t bitmap)
{
	Package p;
	Record other;
	other.bitmap = { 0xff };
	other.descs = { vendor(0x1234) };
	Record mine;
	mine.bitmap = { bitmap };
	mine.descs = { vendor(0x8086), { PLDM_DESC_ID_PCI_DEVICE_ID, { 0x10, 0x15 } },
		       { 0x1234, { 1, 2, 3, 4, 5 } }, { PLDM_DESC_ID_VENDOR_DEFINED, { 9 } } };
	mine.package_data = { 0xaa, 0xbb, 0xcc };
	p.records = { other, mine };
	for (uint16_t i = 0; i < 6; i++)
		p.components.push_back({ i, { 'v' }, std::vector<uint8_t>(10 + i, (uint8_t)i) });
	return p;
}

TEST(Pldmfw, FullUpdateFlagsAndOrder)
{
	TestDriver d;
	ASSERT_EQ(run(d, basic(0x25).build()), 0);	/* bits 0, 2, 5 */
	EXPECT_EQ(d.log, (std::vector<std::string>{ "match", "match", "pkg", "table", "table", "table",
						    "flash", "flash", "flash", "finalize" }));
	EXPECT_EQ(d.flags, (std::vector<int>{ 1, 2, 4 }));
	EXPECT_EQ(d.flashed, (std::vector<int>{ 0, 2, 5 }));
	EXPECT_EQ(d.package_data, (std::vector<uint8_t>{ 0xaa, 0xbb, 0xcc }));
}

TEST(Pldmfw, SingleComponentAndFinalize)
{
	TestDriver d;
	ASSERT_EQ(run(d, basic(0x08).build()), 0);
	EXPECT_EQ(d.flags, (std::vector<int>{ 5 }));

	TestDriver e;
	e.finalize_result = -EAGAIN;
	EXPECT_EQ(run(e, basic(0x08).build()), -EAGAIN);

	TestDriver f;
	f.has_finalize = false;
	EXPECT_EQ(run(f, basic(0x08).build()), 0);
	EXPECT_EQ(f.log.back(), "flash");

	TestDriver g;
	g.fail_flash_at = 1;
	EXPECT_EQ(run(g, basic(0x07).build()), -EIO);
	EXPECT_EQ(g.flashed.size(), 2u);
	EXPECT_NE(g.log.back(), "finalize");
}

TEST(Pldmfw, ComponentsBeyondBitmapNeverApply)
{
	Package p = basic(0xff);
	for (uint16_t i = 6; i < 10; i++)
		p.components.push_back({ i, {}, { 1 } });
	TestDriver d;
	ASSERT_EQ(run(d, p.build()), 0);
	/* Bits 6 and 7 belong to components 6 and 7; 8 and 9 are outside. */
	EXPECT_EQ(d.flashed, (std::vector<int>{ 0, 1, 2, 3, 4, 5, 6, 7 }));
	EXPECT_EQ(d.flags, (std::vector<int>{ 1, 2, 2, 2, 2, 2, 2, 4 }));
}

TEST(Pldmfw, NoMatchAndNoDevice)
{
	TestDriver d;
	d.want_vendor = 0x9999;
	EXPECT_EQ(run(d, basic(1).build()), -ENOENT);
	EXPECT_EQ(d.log, (std::vector<std::string>{ "match", "match" }));

	TestDriver e;
	e.ctx.ops = &ops_with_finalize;
	e.ctx.dev = nullptr;
	std::vector<uint8_t> img = basic(1).build();
	struct firmware fw = { img.size(), img.data() };
	EXPECT_EQ(pldmfw_flash_image(&e.ctx, &fw), -EINVAL);
	TestDriver f;
	EXPECT_EQ(run(f, {}), -EINVAL);
}

struct BadCase {
	const char *what;
	int expected;
	void (*mutate)(Package &p);
};

TEST(Pldmfw, MalformedPackages)
{
	const BadCase cases[] = {
		{ "revision 2", -EOPNOTSUPP, [](Package &p) { p.revision = 2; } },
		{ "uuid", -EINVAL, [](Package &p) { p.bad_uuid = true; } },
		{ "bitmap not multiple of 8", -EINVAL, [](Package &p) { p.bitmap_bits = 12; } },
		{ "bad crc", -EBADMSG, [](Package &p) { p.bad_crc = true; } },
		{ "pci device size 4", -EINVAL,
		  [](Package &p) { p.records[1].descs.push_back({ PLDM_DESC_ID_PCI_DEVICE_ID, { 1, 2, 3, 4 } }); } },
		{ "uuid size 15", -EINVAL,
		  [](Package &p) { p.records[0].descs.push_back({ PLDM_DESC_ID_UUID, std::vector<uint8_t>(15) }); } },
		{ "record length", -EFAULT, [](Package &p) { p.records[0].length_adjust = 1; } },
		{ "component past end", -EFAULT,
		  [](Package &p) { p.components[5].size_override = (int64_t)p.components[5].payload.size() + 1; } },
		{ "component location huge", -EFAULT,
		  [](Package &p) { p.components[0].location_override = 0xffffffff; p.components[0].size_override = 2; } },
		{ "header size too big", -EFAULT, [](Package &p) { p.header_size_adjust = 5000; } },
		{ "header size too small", -EFAULT, [](Package &p) { p.header_size_adjust = -1; } },
		{ "header size below fixed part", -EFAULT,
		  [](Package &p) { p.header_size_adjust = -(int)p.build().size(); } },
		{ "record count overflows", -EFAULT,
		  [](Package &p) { p.components.clear(); p.record_count_override = 3; } },
		{ "component count overflows", -EFAULT, [](Package &p) { p.component_count_override = 0xfffe; } },
	};
	for (const auto &c : cases) {
		Package p = basic(1);
		c.mutate(p);
		TestDriver d;
		EXPECT_EQ(run(d, p.build()), c.expected) << c.what;
		EXPECT_TRUE(d.log.empty()) << c.what;
	}
}

TEST(Pldmfw, EveryTruncationFailsCleanly)
{
	std::vector<uint8_t> img = basic(0x25).build();
	for (size_t len = 1; len < img.size(); len++) {
		std::vector<uint8_t> cut(img.begin(), img.begin() + len);
		TestDriver d;
		int ret = run(d, cut);
		EXPECT_EQ(ret, -EFAULT) << len;
		EXPECT_TRUE(d.log.empty()) << len;
	}
}

TEST(Pldmfw, AllocationFailuresFreeEverything)
{
	std::vector<uint8_t> img = basic(0x25).build();
	for (int n = 1; n < 40; n++) {
		TestDriver d;
		host::kmalloc_fail_nth(n);
		int ret = run(d, img);
		host::kmalloc_fail_nth(0);
		EXPECT_TRUE(ret == -ENOMEM || ret == 0) << n;
		if (ret == 0)
			break;
	}
}

} // namespace
