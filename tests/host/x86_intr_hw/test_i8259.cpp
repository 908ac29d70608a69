// The 8259A pair through legacy_pic: mask bytes on the right ports, the
// initialisation sequence, probing, and the null table without a PIC.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hw_doubles.h"
#include "host_support.h"
#include "kernel_names.h"
#include <arch/i8259.h>

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

TEST(I8259, MaskingWritesTheCachedByteOfOneController)
{
	hw::run_isolated([] {
		hw::reset();
		legacy_pic->unmask(3);
		legacy_pic->unmask(10);
		legacy_pic->mask(3);
		legacy_pic->mask_all();
		legacy_pic->restore_mask();
		EXPECT_EQ(hw::port_writes, (Writes{ { 0x21, 0xf7 }, { 0xa1, 0xfb }, { 0x21, 0xff },
						    { 0x21, 0xff }, { 0xa1, 0xff },
						    { 0x21, 0xff }, { 0xa1, 0xfb } }));
		EXPECT_EQ(cached_irq_mask, 0xfbffu);
	});
}

TEST(I8259, InitialisationSequence)
{
	for (int auto_eoi = 0; auto_eoi <= 1; auto_eoi++) {
		hw::run_isolated([auto_eoi] {
			hw::reset();
			legacy_pic->init(auto_eoi);
			Writes want = { { 0x21, 0xff }, { 0x20, 0x11 }, { 0x21, 0x30 }, { 0x21, 0x04 },
					{ 0x21, uint8_t(auto_eoi ? 0x03 : 0x01) }, { 0xa0, 0x11 },
					{ 0xa1, 0x38 }, { 0xa1, 0x02 }, { 0xa1, 0x01 },
					{ 0x21, 0xff }, { 0xa1, 0xff } };
			EXPECT_EQ(hw::port_writes, want) << "auto_eoi " << auto_eoi;
		});
	}
}

TEST(I8259, ProbeAndNullPic)
{
	hw::run_isolated([] {
		hw::reset();
		hw::port_values[0x21] = 0xfb;
		EXPECT_EQ(legacy_pic->probe(), 16);
		EXPECT_EQ(legacy_pic, &default_legacy_pic);
	});
	hw::run_isolated([] {
		hw::reset();
		legacy_pic_pcat_compat();
		EXPECT_EQ(legacy_pic->probe(), 16);
		EXPECT_EQ(hw::port_reads, 0);
		EXPECT_TRUE(hw::port_writes.empty());
	});
	hw::run_isolated([] {
		hw::reset();
		hw::port_values[0x21] = 0xff;
		host::printk_clear();
		EXPECT_EQ(legacy_pic->probe(), 0);
		EXPECT_EQ(legacy_pic, &null_legacy_pic);
		EXPECT_NE(host::printk_log().find("Using NULL legacy PIC"), std::string::npos);
		EXPECT_EQ(nr_legacy_irqs(), 0);
		hw::port_writes.clear();
		hw::port_reads = 0;
		legacy_pic->mask(3);
		legacy_pic->unmask(3);
		legacy_pic->mask_all();
		legacy_pic->init(0);
		EXPECT_EQ(legacy_pic->irq_pending(3), 0);
		EXPECT_TRUE(hw::port_writes.empty());
		EXPECT_EQ(hw::port_reads, 0);
	});
}

TEST(I8259, PendingReadsTheRequestRegister)
{
	hw::run_isolated([] {
		hw::reset();
		hw::port_values[0x20] = 0x08;
		hw::port_values[0xa0] = 0x04;
		EXPECT_NE(legacy_pic->irq_pending(3), 0);
		EXPECT_EQ(legacy_pic->irq_pending(4), 0);
		EXPECT_NE(legacy_pic->irq_pending(10), 0);
		EXPECT_EQ(legacy_pic->irq_pending(11), 0);
	});
}

} // namespace
