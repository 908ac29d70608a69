/*
 * Parser for PLDM firmware update packages (header format revision 1).
 *
 * The package is untrusted: every read goes through pldm_move_fw_offset,
 * which checks the bytes exist before the offset advances.  Parsed
 * records and components point into the caller's file and are freed
 * before pldmfw_flash_image returns.  Runs in process context.
 */
#include <orvek/pldmfw.h>
#include <orvek/bitops.h>
#include <orvek/crc32.h>
#include <orvek/dynamic_debug.h>
#include <orvek/kernel.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/string.h>

/* Parse failures are debug output, shown only when dynamic debug enables them. */
#define pldm_dbg(fmt, ...) dynamic_pr_debug(fmt, ##__VA_ARGS__)

static const u8 pldm_firmware_header_id[16] = {
	0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
	0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02,
};

#define PLDM_HEADER_FIXED_LEN		36
#define PLDM_RECORD_FIXED_LEN		11
#define PLDM_COMPONENT_FIXED_LEN	22
#define PLDM_HEADER_REVISION		1

struct pldmfw_priv {
	struct pldmfw *context;
	const struct firmware *fw;
	size_t offset;

	struct list_head records;
	struct list_head components;

	const u8 *header;
	u16 total_header_size;

	u16 component_bitmap_len;
	u16 bitmap_size;

	u16 component_count;
	const u8 *component_start;

	const u8 *record_start;
	u8 record_count;

	u32 header_crc;

	struct pldmfw_record *matching_record;
};

static u16 le16_at(const u8 *p)
{
	return (u16)(p[0] | p[1] << 8);
}

static u32 le32_at(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

static int pldm_check_fw_space(struct pldmfw_priv *data, size_t offset, size_t length)
{
	size_t size = data->fw->size;

	if (offset > size || length > size - offset) {
		/* Report what was needed without letting the sum wrap. */
		size_t needed = length > SIZE_MAX - offset ? SIZE_MAX : offset + length;

		pldm_dbg("Firmware file size smaller than expected. Got %zu bytes, needed %zu bytes\n",
			 size, needed);
		return -EFAULT;
	}
	return 0;
}

static int pldm_move_fw_offset(struct pldmfw_priv *data, size_t bytes_to_move)
{
	int err = pldm_check_fw_space(data, data->offset, bytes_to_move);

	if (err)
		return err;
	data->offset += bytes_to_move;
	return 0;
}

static int pldm_parse_header(struct pldmfw_priv *data)
{
	const u8 *hdr = data->fw->data;
	u8 version_len;
	int err;

	err = pldm_move_fw_offset(data, PLDM_HEADER_FIXED_LEN);
	if (err)
		return err;
	data->header = hdr;

	if (memcmp(hdr, pldm_firmware_header_id, sizeof(pldm_firmware_header_id))) {
		pldm_dbg("Invalid package header identifier. Expected UUID %pUB, but got %pUB\n",
			 pldm_firmware_header_id, hdr);
		return -EINVAL;
	}
	if (hdr[16] != PLDM_HEADER_REVISION) {
		pldm_dbg("Invalid package header revision. Expected revision %u but got %u\n",
			 PLDM_HEADER_REVISION, hdr[16]);
		return -EOPNOTSUPP;
	}

	data->total_header_size = le16_at(hdr + 17);
	/* A header smaller than its own fixed part cannot be held by any file. */
	if (data->total_header_size < data->offset) {
		pldm_dbg("Firmware file size smaller than expected. Got %zu bytes, needed %zu bytes\n",
			 data->fw->size, (size_t)PLDM_HEADER_FIXED_LEN);
		return -EFAULT;
	}
	err = pldm_check_fw_space(data, data->offset, data->total_header_size - data->offset);
	if (err)
		return err;

	data->component_bitmap_len = le16_at(hdr + 32);
	if (data->component_bitmap_len % 8) {
		pldm_dbg("Invalid component bitmap length. The length is %u, which is not a multiple of 8\n",
			 data->component_bitmap_len);
		return -EINVAL;
	}
	data->bitmap_size = data->component_bitmap_len / 8;

	version_len = hdr[35];
	err = pldm_move_fw_offset(data, version_len);
	if (err)
		return err;

	err = pldm_check_fw_space(data, data->offset, 1);
	if (err)
		return err;
	data->record_count = data->fw->data[data->offset];
	err = pldm_move_fw_offset(data, 1);
	if (err)
		return err;
	data->record_start = data->fw->data + data->offset;
	return 0;
}

/* Required sizes of the descriptor types; -1 accepts any size. */
static int pldm_check_desc_tlv_len(u16 type, u16 size)
{
	int expected;

	switch (type) {
	case PLDM_DESC_ID_PCI_VENDOR_ID:
	case PLDM_DESC_ID_PCI_DEVICE_ID:
	case PLDM_DESC_ID_PCI_SUBVENDOR_ID:
	case PLDM_DESC_ID_PCI_SUBDEV_ID:
		expected = 2;
		break;
	case PLDM_DESC_ID_PCI_REVISION_ID:
		expected = 1;
		break;
	case PLDM_DESC_ID_PNP_VENDOR_ID:
		expected = 3;
		break;
	case PLDM_DESC_ID_IANA_ENTERPRISE_ID:
	case PLDM_DESC_ID_ACPI_VENDOR_ID:
	case PLDM_DESC_ID_PNP_PRODUCT_ID:
	case PLDM_DESC_ID_ACPI_PRODUCT_ID:
		expected = 4;
		break;
	case PLDM_DESC_ID_UUID:
		expected = 16;
		break;
	case PLDM_DESC_ID_VENDOR_DEFINED:
		return 0;
	default:
		pldm_dbg("Found unrecognized TLV type 0x%04x\n", type);
		return 0;
	}
	if (size != expected) {
		pldm_dbg("Found TLV type 0x%04x with unexpected length. Got %u bytes, but expected %u bytes\n",
			 type, size, expected);
		return -EINVAL;
	}
	return 0;
}

static int pldm_parse_desc_tlvs(struct pldmfw_priv *data, struct pldmfw_record *record,
				u8 desc_count)
{
	for (unsigned int i = 0; i < desc_count; i++) {
		const u8 *tlv = data->fw->data + data->offset;
		struct pldmfw_desc_tlv *desc;
		u16 type, size;
		int err;

		err = pldm_move_fw_offset(data, 4);
		if (err)
			return err;
		type = le16_at(tlv);
		size = le16_at(tlv + 2);

		err = pldm_check_desc_tlv_len(type, size);
		if (err)
			return err;
		err = pldm_move_fw_offset(data, size);
		if (err)
			return err;

		desc = static_cast<struct pldmfw_desc_tlv *>(kzalloc(sizeof(*desc), GFP_KERNEL));
		if (!desc)
			return -ENOMEM;
		desc->type = type;
		desc->size = size;
		desc->data = tlv + 4;
		list_add_tail(&desc->entry, &record->descs);
	}
	return 0;
}

static int pldm_parse_one_record(struct pldmfw_priv *data, const u8 *rec)
{
	struct pldmfw_record *record;
	size_t start = data->offset;
	size_t measured;
	u16 record_len;
	u8 desc_count;
	int err;

	err = pldm_move_fw_offset(data, PLDM_RECORD_FIXED_LEN);
	if (err)
		return err;

	record = static_cast<struct pldmfw_record *>(kzalloc(sizeof(*record), GFP_KERNEL));
	if (!record)
		return -ENOMEM;
	INIT_LIST_HEAD(&record->descs);
	list_add_tail(&record->entry, &data->records);

	record_len = le16_at(rec);
	desc_count = rec[2];
	record->version_type = rec[7];
	record->version_len = rec[8];
	record->package_data_len = le16_at(rec + 9);

	record->component_bitmap_len = data->component_bitmap_len;
	record->component_bitmap = static_cast<unsigned long *>(
		kcalloc(BITS_TO_LONGS(data->component_bitmap_len) ?: 1, sizeof(unsigned long),
			GFP_KERNEL));
	if (!record->component_bitmap)
		return -ENOMEM;

	const u8 *bitmap = data->fw->data + data->offset;
	err = pldm_move_fw_offset(data, data->bitmap_size);
	if (err)
		return err;
	for (unsigned int i = 0; i < data->component_bitmap_len; i++)
		if (bitmap[i / 8] & (1U << (i % 8)))
			record->component_bitmap[i / BITS_PER_LONG] |= 1UL << (i % BITS_PER_LONG);

	record->version_string = data->fw->data + data->offset;
	err = pldm_move_fw_offset(data, record->version_len);
	if (err)
		return err;

	err = pldm_parse_desc_tlvs(data, record, desc_count);
	if (err)
		return err;

	record->package_data = data->fw->data + data->offset;
	err = pldm_move_fw_offset(data, record->package_data_len);
	if (err)
		return err;

	measured = data->offset - start;
	if (measured != record_len) {
		pldm_dbg("Unexpected record length. Measured record length is %zu bytes, expected length is %u bytes\n",
			 measured, record_len);
		return -EFAULT;
	}
	return 0;
}

static int pldm_parse_records(struct pldmfw_priv *data)
{
	for (unsigned int i = 0; i < data->record_count; i++) {
		int err = pldm_parse_one_record(data, data->fw->data + data->offset);

		if (err)
			return err;
	}
	return 0;
}

static int pldm_parse_components(struct pldmfw_priv *data)
{
	const u8 *p = data->fw->data + data->offset;
	int err;

	err = pldm_move_fw_offset(data, 2);
	if (err)
		return err;
	data->component_count = le16_at(p);
	data->component_start = data->fw->data + data->offset;

	for (unsigned int i = 0; i < data->component_count; i++) {
		const u8 *c = data->fw->data + data->offset;
		struct pldmfw_component *component;
		u32 location, size;

		err = pldm_move_fw_offset(data, PLDM_COMPONENT_FIXED_LEN);
		if (err)
			return err;

		component = static_cast<struct pldmfw_component *>(
			kzalloc(sizeof(*component), GFP_KERNEL));
		if (!component)
			return -ENOMEM;
		list_add_tail(&component->entry, &data->components);

		component->classification = le16_at(c);
		component->identifier = le16_at(c + 2);
		component->comparison_stamp = le32_at(c + 4);
		component->options = le16_at(c + 8);
		component->activation_method = le16_at(c + 10);
		location = le32_at(c + 12);
		size = le32_at(c + 16);
		component->version_type = c[20];
		component->version_len = c[21];
		/* Only 8 bits are kept; applicability uses the full position. */
		component->index = (u8)i;

		component->version_string = data->fw->data + data->offset;
		err = pldm_move_fw_offset(data, component->version_len);
		if (err)
			return err;

		err = pldm_check_fw_space(data, location, size);
		if (err)
			return err;
		component->component_size = size;
		component->component_data = data->fw->data + location;
	}

	const u8 *crc = data->fw->data + data->offset;
	err = pldm_move_fw_offset(data, 4);
	if (err)
		return err;
	data->header_crc = le32_at(crc);

	if (data->offset != data->total_header_size) {
		pldm_dbg("Invalid firmware header size. Expected %u but got %zu\n",
			 data->total_header_size, data->offset);
		return -EFAULT;
	}
	return 0;
}

static int pldm_verify_header_crc(struct pldmfw_priv *data)
{
	u32 calculated = ~crc32_le(~0U, data->header, data->total_header_size - 4);

	if (calculated != data->header_crc) {
		pldm_dbg("Invalid CRC in firmware header. Got 0x%08x but expected 0x%08x\n",
			 calculated, data->header_crc);
		return -EBADMSG;
	}
	return 0;
}

static void pldmfw_free_priv(struct pldmfw_priv *data)
{
	struct pldmfw_record *record, *rtmp;
	struct pldmfw_component *component, *ctmp;

	list_for_each_entry_safe(component, ctmp, &data->components, entry) {
		list_del(&component->entry);
		kfree(component);
	}
	list_for_each_entry_safe(record, rtmp, &data->records, entry) {
		struct pldmfw_desc_tlv *desc, *dtmp;

		list_for_each_entry_safe(desc, dtmp, &record->descs, entry) {
			list_del(&desc->entry);
			kfree(desc);
		}
		kfree(record->component_bitmap);
		list_del(&record->entry);
		kfree(record);
	}
}

static int pldm_parse_image(struct pldmfw_priv *data)
{
	int err;

	err = pldm_parse_header(data);
	if (err)
		return err;
	err = pldm_parse_records(data);
	if (err)
		return err;
	err = pldm_parse_components(data);
	if (err)
		return err;
	return pldm_verify_header_crc(data);
}

static int pldm_find_matching_record(struct pldmfw_priv *data)
{
	struct pldmfw_record *record;

	list_for_each_entry(record, &data->records, entry) {
		if (data->context->ops->match_record(data->context, record)) {
			data->matching_record = record;
			return 0;
		}
	}
	return -ENOENT;
}

static int pldm_send_package_data(struct pldmfw_priv *data)
{
	struct pldmfw_record *record = data->matching_record;

	return data->context->ops->send_package_data(data->context, record->package_data,
						     record->package_data_len);
}

static bool component_applies(const struct pldmfw_record *record, unsigned int position)
{
	if (position >= record->component_bitmap_len)
		return false;
	return record->component_bitmap[position / BITS_PER_LONG] & (1UL << (position % BITS_PER_LONG));
}

static int pldm_send_component_tables(struct pldmfw_priv *data)
{
	struct pldmfw_record *record = data->matching_record;
	struct pldmfw_component *component;
	int first = -1, last = -1;
	unsigned int position = 0;

	for (unsigned int i = 0; i < record->component_bitmap_len; i++) {
		if (component_applies(record, i)) {
			if (first < 0)
				first = (int)i;
			last = (int)i;
		}
	}

	list_for_each_entry(component, &data->components, entry) {
		unsigned int pos = position++;
		u8 flag;
		int err;

		if (!component_applies(record, pos))
			continue;
		if ((int)pos == last)
			flag = (int)pos == first ?
				PLDM_TRANSFER_FLAG_START | PLDM_TRANSFER_FLAG_END :
				PLDM_TRANSFER_FLAG_END;
		else if ((int)pos == first)
			flag = PLDM_TRANSFER_FLAG_START;
		else
			flag = PLDM_TRANSFER_FLAG_MIDDLE;

		err = data->context->ops->send_component_table(data->context, component, flag);
		if (err)
			return err;
	}
	return 0;
}

static int pldm_flash_components(struct pldmfw_priv *data)
{
	struct pldmfw_record *record = data->matching_record;
	struct pldmfw_component *component;
	unsigned int position = 0;

	list_for_each_entry(component, &data->components, entry) {
		int err;

		if (!component_applies(record, position++))
			continue;
		err = data->context->ops->flash_component(data->context, component);
		if (err)
			return err;
	}
	return 0;
}

static int pldm_finalize_update(struct pldmfw_priv *data)
{
	if (data->context->ops->finalize_update)
		return data->context->ops->finalize_update(data->context);
	return 0;
}

int pldmfw_flash_image(struct pldmfw *context, const struct firmware *fw)
{
	struct pldmfw_priv *data;
	int err;

	data = static_cast<struct pldmfw_priv *>(kzalloc(sizeof(*data), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	INIT_LIST_HEAD(&data->records);
	INIT_LIST_HEAD(&data->components);
	data->context = context;
	data->fw = fw;

	if (!context->dev || !fw->data || !fw->size) {
		pr_warn("pldmfw: no device or empty firmware file\n");
		err = -EINVAL;
		goto out;
	}

	err = pldm_parse_image(data);
	if (err)
		goto out;
	err = pldm_find_matching_record(data);
	if (err)
		goto out;
	err = pldm_send_package_data(data);
	if (err)
		goto out;
	err = pldm_send_component_tables(data);
	if (err)
		goto out;
	err = pldm_flash_components(data);
	if (err)
		goto out;
	err = pldm_finalize_update(data);
out:
	pldmfw_free_priv(data);
	kfree(data);
	return err;
}
