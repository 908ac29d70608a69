// Checks and walks over ACPI tables that are already mapped. Nothing here
// maps memory, so the same code serves boot and the host tests; every
// length read from firmware is checked against what the caller mapped.
#include <orvek/acpi.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/string.h>

u8 acpi_tb_checksum(const void *buffer, u32 length)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	u8 sum = 0;

	for (u32 i = 0; i < length; i++)
		sum = (u8)(sum + p[i]);
	return sum;
}

bool acpi_rsdp_valid(const struct acpi_table_rsdp *rsdp, u32 mapped)
{
	if (mapped < ACPI_RSDP_REV0_SIZE)
		return false;
	if (memcmp(rsdp->signature, ACPI_SIG_RSDP, 8) != 0)
		return false;
	if (acpi_tb_checksum(rsdp, ACPI_RSDP_CHECKSUM_LENGTH) != 0)
		return false;
	if (rsdp->revision >= 2) {
		if (mapped < ACPI_RSDP_XCHECKSUM_LENGTH)
			return false;
		if (acpi_tb_checksum(rsdp, ACPI_RSDP_XCHECKSUM_LENGTH) != 0)
			return false;
	}
	return true;
}

// The root pointer sits on a 16-byte boundary.
const struct acpi_table_rsdp *acpi_scan_rsdp(const void *area, u32 length)
{
	const u8 *p = static_cast<const u8 *>(area);

	for (u32 off = 0; off + ACPI_RSDP_REV0_SIZE <= length; off += 16) {
		auto *rsdp = reinterpret_cast<const struct acpi_table_rsdp *>(p + off);
		if (acpi_rsdp_valid(rsdp, length - off))
			return rsdp;
	}
	return nullptr;
}

u32 acpi_madt_entry_min_size(u8 type)
{
	switch (type) {
	case ACPI_MADT_TYPE_LOCAL_APIC:
		return sizeof(struct acpi_madt_local_apic);
	case ACPI_MADT_TYPE_IO_APIC:
		return sizeof(struct acpi_madt_io_apic);
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE:
		return sizeof(struct acpi_madt_interrupt_override);
	case ACPI_MADT_TYPE_NMI_SOURCE:
		return sizeof(struct acpi_madt_nmi_source);
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI:
		return sizeof(struct acpi_madt_local_apic_nmi);
	case ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE:
		return sizeof(struct acpi_madt_local_apic_override);
	case ACPI_MADT_TYPE_LOCAL_SAPIC:
		return sizeof(struct acpi_madt_local_sapic);
	case ACPI_MADT_TYPE_LOCAL_X2APIC:
		return sizeof(struct acpi_madt_local_x2apic);
	case ACPI_MADT_TYPE_LOCAL_X2APIC_NMI:
		return sizeof(struct acpi_madt_local_x2apic_nmi);
	case ACPI_MADT_TYPE_MULTIPROC_WAKEUP:
		return sizeof(struct acpi_madt_multiproc_wakeup);
	default:
		return sizeof(struct acpi_subtable_header);
	}
}

// The whole walk is checked before any handler runs, so a table that is
// malformed late does not leave half of its entries registered.
static int acpi_check_entries(const u8 *start, const u8 *end, bool madt, const char *sig)
{
	for (const u8 *p = start; p < end;) {
		auto *entry = reinterpret_cast<const struct acpi_subtable_header *>(p);
		u32 left = (u32)(end - p);

		if (left < sizeof(*entry) || entry->length < sizeof(*entry) || entry->length > left) {
			pr_err("ACPI: [%4.4s:0x%02x] Invalid zero length or entry past the table\n",
			       sig, left < sizeof(*entry) ? 0 : entry->type);
			return -EINVAL;
		}
		if (madt && entry->length < acpi_madt_entry_min_size(entry->type)) {
			pr_err("ACPI: [%4.4s:0x%02x] Subtable shorter than its type (%u bytes)\n",
			       sig, entry->type, entry->length);
			return -EINVAL;
		}
		p += entry->length;
	}
	return 0;
}

int acpi_parse_entries_in_table(struct acpi_table_header *table, u32 table_size,
				unsigned long header_size, struct acpi_subtable_proc *proc,
				int proc_num, unsigned int max_entries)
{
	if (!table || !proc || proc_num <= 0 || table_size < sizeof(*table))
		return -EINVAL;
	if (table->length < header_size || table->length > table_size)
		return -EINVAL;

	u8 *start = reinterpret_cast<u8 *>(table) + header_size;
	u8 *end = reinterpret_cast<u8 *>(table) + table->length;
	bool madt = memcmp(table->signature, ACPI_SIG_MADT, ACPI_NAMESEG_SIZE) == 0;
	int err = acpi_check_entries(start, end, madt, table->signature);
	if (err)
		return err;

	for (int i = 0; i < proc_num; i++)
		proc[i].count = 0;

	unsigned int count = 0;
	bool ignored = false;
	for (u8 *p = start; p < end;) {
		auto *entry = reinterpret_cast<struct acpi_subtable_header *>(p);

		for (int i = 0; i < proc_num; i++) {
			if (entry->type != proc[i].id)
				continue;
			if (max_entries && count >= max_entries) {
				ignored = true;
				break;
			}
			if (proc[i].handler) {
				err = proc[i].handler(entry, (unsigned long)end);
				if (err)
					return err < 0 ? err : -EINVAL;
			}
			proc[i].count++;
			count++;
			break;
		}
		p += entry->length;
	}

	if (ignored)
		pr_warn("ACPI: [%4.4s] ignored entries past the maximum of %u\n",
			table->signature, max_entries);
	return (int)count;
}
