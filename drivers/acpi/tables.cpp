// The firmware's static ACPI tables during boot: finding the root pointer,
// listing the tables of the root table and handing out checksummed tables
// through the early mappings. Everything here runs on the boot CPU before
// the other processors start; the table list is written once by
// acpi_locate_initial_tables and only read afterwards.
#include <arch/x86_init.h>
#include <orvek/acpi.h>
#include <orvek/early_ioremap.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#define ACPI_MAX_INITIAL_TABLES 128
// One early mapping slot; no static table this kernel reads comes near it.
#define ACPI_MAX_EARLY_TABLE_SIZE (256u << 10)

#define ACPI_EBDA_PTR_LOCATION 0x40e
#define ACPI_EBDA_WINDOW_SIZE 1024
#define ACPI_HI_RSDP_WINDOW_BASE 0xe0000
#define ACPI_HI_RSDP_WINDOW_SIZE 0x20000

struct acpi_initial_table {
	u64 address;
	u32 length;
	char signature[ACPI_NAMESEG_SIZE];
};

u8 acpi_gbl_do_not_use_xsdt;
u8 acpi_gbl_reduced_hardware;
struct acpi_table_fadt acpi_gbl_FADT;

static struct acpi_initial_table acpi_initial_tables[ACPI_MAX_INITIAL_TABLES] __initdata;
static unsigned int acpi_initial_table_count __initdata;
static u64 acpi_root_table_address __initdata;
static u32 acpi_root_table_length __initdata;

static u64 __init acpi_scan_window(u64 base, u32 size)
{
	void *area = early_memremap(base, size);
	if (!area)
		return 0;
	const struct acpi_table_rsdp *rsdp = acpi_scan_rsdp(area, size);
	u64 found = rsdp ? base + (u64)((const u8 *)rsdp - (const u8 *)area) : 0;
	early_memunmap(area, size);
	return found;
}

// The BIOS places the root pointer in the first KiB of the extended BIOS
// data area or in the read-only BIOS area below 1 MiB.
static u64 __init acpi_find_root_pointer(void)
{
	u16 *ebda_seg = (u16 *)early_memremap(ACPI_EBDA_PTR_LOCATION, sizeof(u16));
	u64 ebda = 0;
	u64 found = 0;

	if (ebda_seg) {
		ebda = (u64)*ebda_seg << 4;
		early_memunmap(ebda_seg, sizeof(u16));
	}
	if (ebda > 0x400 && ebda + ACPI_EBDA_WINDOW_SIZE <= ACPI_HI_RSDP_WINDOW_BASE)
		found = acpi_scan_window(ebda, ACPI_EBDA_WINDOW_SIZE);
	if (!found)
		found = acpi_scan_window(ACPI_HI_RSDP_WINDOW_BASE, ACPI_HI_RSDP_WINDOW_SIZE);
	return found;
}

u64 __init acpi_os_get_root_pointer(void)
{
	u64 pa = x86_init.acpi.get_root_pointer();
	return pa ? pa : acpi_find_root_pointer();
}

// Maps a whole table after checking that its header's length is sane.
// The caller unmaps with acpi_put_table_early.
static struct acpi_table_header *__init acpi_map_table_early(u64 address)
{
	auto *hdr = (struct acpi_table_header *)early_memremap(address, sizeof(struct acpi_table_header));
	if (!hdr)
		return nullptr;
	u32 length = hdr->length;
	early_memunmap(hdr, sizeof(*hdr));

	if (length < sizeof(*hdr) || length > ACPI_MAX_EARLY_TABLE_SIZE) {
		pr_warn("ACPI: table at 0x%016llx has invalid length %u\n",
			(unsigned long long)address, length);
		return nullptr;
	}
	hdr = (struct acpi_table_header *)early_memremap(address, length);
	if (!hdr)
		return nullptr;
	// The firmware could have rewritten the header since the first look.
	if (hdr->length != length) {
		early_memunmap(hdr, length);
		return nullptr;
	}
	return hdr;
}

void __init acpi_put_table_early(struct acpi_table_header *table)
{
	if (table)
		early_memunmap(table, table->length);
}

static struct acpi_table_header *__init acpi_get_checked_table(u64 address)
{
	struct acpi_table_header *table = acpi_map_table_early(address);
	if (table && acpi_tb_checksum(table, table->length) != 0) {
		pr_warn("ACPI: %4.4s at 0x%016llx: incorrect checksum, table ignored\n",
			table->signature, (unsigned long long)address);
		acpi_put_table_early(table);
		return nullptr;
	}
	return table;
}

static void __init acpi_print_table_header(u64 address, const struct acpi_table_header *h)
{
	pr_info("ACPI: %4.4s 0x%016llX %06X (v%02d %6.6s %8.8s %08X %4.4s %08X)\n",
		h->signature, (unsigned long long)address, h->length, h->revision, h->oem_id,
		h->oem_table_id, h->oem_revision, h->asl_compiler_id, h->asl_compiler_revision);
}

static void __init acpi_record_table(u64 address)
{
	if (!address)
		return;
	if (acpi_initial_table_count == ACPI_MAX_INITIAL_TABLES) {
		pr_warn("ACPI: more than %d tables, table at 0x%016llx ignored\n",
			ACPI_MAX_INITIAL_TABLES, (unsigned long long)address);
		return;
	}
	auto *hdr = (struct acpi_table_header *)early_memremap(address, sizeof(struct acpi_table_header));
	if (!hdr)
		return;
	struct acpi_initial_table *t = &acpi_initial_tables[acpi_initial_table_count++];
	t->address = address;
	t->length = hdr->length;
	memcpy(t->signature, hdr->signature, ACPI_NAMESEG_SIZE);
	acpi_print_table_header(address, hdr);
	early_memunmap(hdr, sizeof(*hdr));
}

int __init acpi_locate_initial_tables(void)
{
	u64 rsdp_pa = acpi_os_get_root_pointer();
	if (!rsdp_pa)
		return -ENODEV;

	auto *rsdp = (struct acpi_table_rsdp *)early_memremap(rsdp_pa, sizeof(struct acpi_table_rsdp));
	if (!rsdp)
		return -ENOMEM;
	bool valid = acpi_rsdp_valid(rsdp, sizeof(*rsdp));
	u8 revision = rsdp->revision;
	u64 root = rsdp->rsdt_physical_address;
	u32 entry_size = sizeof(u32);
	if (valid && revision >= 2 && rsdp->xsdt_physical_address && !acpi_gbl_do_not_use_xsdt) {
		root = rsdp->xsdt_physical_address;
		entry_size = sizeof(u64);
	}
	if (valid)
		pr_info("ACPI: RSDP 0x%016llX %06X (v%02d %6.6s)\n", (unsigned long long)rsdp_pa,
			revision >= 2 ? rsdp->length : ACPI_RSDP_REV0_SIZE, revision, rsdp->oem_id);
	early_memunmap(rsdp, sizeof(*rsdp));
	if (!valid) {
		pr_err("ACPI: invalid root pointer at 0x%016llx\n", (unsigned long long)rsdp_pa);
		return -EINVAL;
	}

	struct acpi_table_header *rt = acpi_get_checked_table(root);
	if (!rt)
		return -EINVAL;
	const char *want = entry_size == sizeof(u64) ? ACPI_SIG_XSDT : ACPI_SIG_RSDT;
	if (memcmp(rt->signature, want, ACPI_NAMESEG_SIZE) != 0) {
		pr_err("ACPI: root table at 0x%016llx is not an %s\n", (unsigned long long)root, want);
		acpi_put_table_early(rt);
		return -EINVAL;
	}
	acpi_print_table_header(root, rt);
	acpi_root_table_address = root;
	acpi_root_table_length = rt->length;

	// Entries are unaligned in the XSDT, so they are copied out bytewise.
	u32 n = (rt->length - (u32)sizeof(*rt)) / entry_size;
	const u8 *entries = (const u8 *)(rt + 1);
	u64 addrs[ACPI_MAX_INITIAL_TABLES];
	u32 kept = n < ACPI_MAX_INITIAL_TABLES ? n : ACPI_MAX_INITIAL_TABLES;
	for (u32 i = 0; i < kept; i++) {
		addrs[i] = 0;
		memcpy(&addrs[i], entries + (u64)i * entry_size, entry_size);
	}
	acpi_put_table_early(rt);

	// Mapping each header needs the root table's slot back.
	acpi_initial_table_count = 0;
	for (u32 i = 0; i < kept; i++)
		acpi_record_table(addrs[i]);
	if (n > kept)
		pr_warn("ACPI: %u root table entries ignored\n", n - kept);

	memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	struct acpi_table_header *fadt = acpi_get_table_early(ACPI_SIG_FADT, 0);
	if (fadt) {
		u32 len = fadt->length < sizeof(acpi_gbl_FADT) ? fadt->length : sizeof(acpi_gbl_FADT);
		memcpy(&acpi_gbl_FADT, fadt, len);
		acpi_put_table_early(fadt);
		acpi_gbl_reduced_hardware = (acpi_gbl_FADT.flags & ACPI_FADT_HW_REDUCED) ? 1 : 0;
	}
	return 0;
}

void __init acpi_reserve_initial_tables(void)
{
	if (acpi_root_table_address)
		memblock_reserve(acpi_root_table_address, acpi_root_table_length);
	for (unsigned int i = 0; i < acpi_initial_table_count; i++)
		memblock_reserve(acpi_initial_tables[i].address, acpi_initial_tables[i].length);
}

// The list is complete once located: no table is installed later, so the
// lookups below keep walking the same list.
void __init acpi_table_init_complete(void)
{
}

struct acpi_table_header *__init acpi_get_table_early(const char *signature, u32 instance)
{
	for (unsigned int i = 0; i < acpi_initial_table_count; i++) {
		const struct acpi_initial_table *t = &acpi_initial_tables[i];
		if (memcmp(t->signature, signature, ACPI_NAMESEG_SIZE) != 0)
			continue;
		struct acpi_table_header *table = acpi_get_checked_table(t->address);
		if (!table)
			continue;
		if (instance-- == 0)
			return table;
		acpi_put_table_early(table);
	}
	return nullptr;
}

int __init acpi_table_parse(const char *id, acpi_tbl_table_handler handler)
{
	if (!id || !handler)
		return -EINVAL;
	struct acpi_table_header *table = acpi_get_table_early(id, 0);
	if (!table)
		return -ENODEV;
	handler(table);
	acpi_put_table_early(table);
	return 0;
}

int __init acpi_table_parse_entries_array(const char *id, unsigned long table_size,
					  struct acpi_subtable_proc *proc, int proc_num,
					  unsigned int max_entries)
{
	if (!id)
		return -EINVAL;
	struct acpi_table_header *table = acpi_get_table_early(id, 0);
	if (!table) {
		pr_debug("ACPI: %4.4s not present\n", id);
		return -ENODEV;
	}
	int count = acpi_parse_entries_in_table(table, table->length, table_size, proc,
						proc_num, max_entries);
	acpi_put_table_early(table);
	return count;
}

int __init acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler,
				 unsigned int max_entries)
{
	struct acpi_subtable_proc proc = { .id = id, .handler = handler, .count = 0 };

	return acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt),
					      &proc, 1, max_entries);
}

void acpi_table_print_madt_entry(struct acpi_subtable_header *header)
{
	static const char *const polarity[] = { "dfl", "high", "res", "low" };
	static const char *const trigger[] = { "dfl", "edge", "res", "level" };

	switch (header->type) {
	case ACPI_MADT_TYPE_LOCAL_APIC: {
		auto *p = (struct acpi_madt_local_apic *)header;
		pr_debug("ACPI: LAPIC (acpi_id[0x%02x] lapic_id[0x%02x] %s)\n", p->processor_id,
			 p->id, (p->lapic_flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC: {
		auto *p = (struct acpi_madt_local_x2apic *)header;
		pr_debug("ACPI: X2APIC (apic_id[0x%02x] uid[0x%02x] %s)\n", p->local_apic_id,
			 p->uid, (p->lapic_flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_IO_APIC: {
		auto *p = (struct acpi_madt_io_apic *)header;
		pr_debug("ACPI: IOAPIC (id[0x%02x] address[0x%08x] gsi_base[%d])\n", p->id,
			 p->address, p->global_irq_base);
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE: {
		auto *p = (struct acpi_madt_interrupt_override *)header;
		pr_info("ACPI: INT_SRC_OVR (bus %d bus_irq %d global_irq %d %s %s)\n", p->bus,
			p->source_irq, p->global_irq,
			polarity[p->inti_flags & 3], trigger[(p->inti_flags >> 2) & 3]);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI: {
		auto *p = (struct acpi_madt_local_apic_nmi *)header;
		pr_debug("ACPI: LAPIC_NMI (acpi_id[0x%02x] lint[0x%x])\n", p->processor_id, p->lint);
		break;
	}
	default:
		pr_debug("ACPI: MADT entry type 0x%x length %u\n", header->type, header->length);
		break;
	}
}

// Empty until the ACPI core's table upgrade from the RAM disk is built.
void __init acpi_table_upgrade(void)
{
}
