#ifndef _ORVEK_PLDMFW_H
#define _ORVEK_PLDMFW_H

#include <orvek/types.h>
#include <orvek/compiler.h>
#include <orvek/list.h>

__BEGIN_DECLS

struct device;

#ifndef ORVEK_STRUCT_FIRMWARE
#define ORVEK_STRUCT_FIRMWARE
/* A firmware file loaded into memory. */
struct firmware {
	size_t size;
	const u8 *data;
};
#endif

#define PLDM_DEVICE_UPDATE_CONTINUE_AFTER_FAIL (1U << 0)

/* Transfer flags of send_component_table. */
#define PLDM_TRANSFER_FLAG_START	(1U << 0)
#define PLDM_TRANSFER_FLAG_MIDDLE	(1U << 1)
#define PLDM_TRANSFER_FLAG_END		(1U << 2)

#define PLDM_DESC_ID_PCI_VENDOR_ID	0x0000
#define PLDM_DESC_ID_IANA_ENTERPRISE_ID	0x0001
#define PLDM_DESC_ID_UUID		0x0002
#define PLDM_DESC_ID_PNP_VENDOR_ID	0x0003
#define PLDM_DESC_ID_ACPI_VENDOR_ID	0x0004
#define PLDM_DESC_ID_PCI_DEVICE_ID	0x0100
#define PLDM_DESC_ID_PCI_SUBVENDOR_ID	0x0101
#define PLDM_DESC_ID_PCI_SUBDEV_ID	0x0102
#define PLDM_DESC_ID_PCI_REVISION_ID	0x0103
#define PLDM_DESC_ID_PNP_PRODUCT_ID	0x0104
#define PLDM_DESC_ID_ACPI_PRODUCT_ID	0x0105
#define PLDM_DESC_ID_VENDOR_DEFINED	0xFFFF

/*
 * Everything below points into the firmware file and lives only for the
 * duration of pldmfw_flash_image.
 */
struct pldmfw_desc_tlv {
	struct list_head entry;
	u16 type;
	u16 size;
	const u8 *data;
};

struct pldmfw_record {
	struct list_head entry;
	struct list_head descs;
	const u8 *version_string;
	u8 version_type;
	u8 version_len;
	u16 package_data_len;
	u32 device_update_flags;
	const u8 *package_data;
	unsigned long *component_bitmap;
	u16 component_bitmap_len;
};

struct pldmfw_component {
	struct list_head entry;
	u16 classification;
	u16 identifier;
	u16 options;
	u16 activation_method;
	u32 comparison_stamp;
	u32 component_size;
	const u8 *component_data;
	const u8 *version_string;
	u8 version_type;
	u8 version_len;
	u8 index;
};

struct pldmfw;

struct pldmfw_ops {
	bool (*match_record)(struct pldmfw *context, struct pldmfw_record *record);
	int (*send_package_data)(struct pldmfw *context, const u8 *data, u16 length);
	int (*send_component_table)(struct pldmfw *context, struct pldmfw_component *component,
				    u8 transfer_flag);
	int (*flash_component)(struct pldmfw *context, struct pldmfw_component *component);
	int (*finalize_update)(struct pldmfw *context);
};

/* Drivers embed this in their own context. */
struct pldmfw {
	const struct pldmfw_ops *ops;
	struct device *dev;
};

int pldmfw_flash_image(struct pldmfw *context, const struct firmware *fw);

__END_DECLS

#endif
