// Checks a built kernel image's own symbol table against the image's
// symbol list: every text symbol that nm lists resolves, through the
// table linked into the image, to its start, to one of the names at that
// address, and to an extent that ends where another symbol (or the image)
// begins; looking that name up finds the address again.
//
//   host_kallsyms_image IMAGE NM-OUTPUT
#include <elf.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "table_view.h"

#include <orvek/kallsyms.h>

namespace {

std::vector<char> image;
std::vector<Elf64_Shdr> sections;

const void *at(uint64_t vaddr)
{
	for (auto &s : sections)
		if ((s.sh_flags & SHF_ALLOC) && s.sh_type != SHT_NOBITS && vaddr >= s.sh_addr &&
		    vaddr < s.sh_addr + s.sh_size)
			return image.data() + s.sh_offset + (vaddr - s.sh_addr);
	return nullptr;
}

int fail(const std::string &what)
{
	fprintf(stderr, "host_kallsyms_image: %s\n", what.c_str());
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
		return fail("usage: host_kallsyms_image IMAGE NM-OUTPUT");
	std::ifstream img(argv[1], std::ios::binary);
	image.assign(std::istreambuf_iterator<char>(img), {});
	if (image.size() < sizeof(Elf64_Ehdr))
		return fail("cannot read the image");
	auto *eh = (const Elf64_Ehdr *)image.data();
	for (int i = 0; i < eh->e_shnum; i++)
		sections.push_back(*(const Elf64_Shdr *)(image.data() + eh->e_shoff + i * eh->e_shentsize));

	std::map<std::string, uint64_t> named;
	std::map<uint64_t, std::set<std::string>> names_at;
	std::vector<uint64_t> text;
	std::ifstream nm(argv[2]);
	std::string line;
	while (std::getline(nm, line)) {
		std::istringstream ls(line);
		std::string addr, type, name;
		if (!(ls >> addr >> type >> name))
			continue;
		uint64_t a = std::stoull(addr, nullptr, 16);
		named[name] = a;
		names_at[a].insert(kallsyms_gen::display_name(name));
		if ((type == "T" || type == "t") && name.rfind(".L", 0) != 0)
			text.push_back(a);
	}
	for (const char *n : {"kallsyms_num_syms", "kallsyms_offsets", "kallsyms_relative_base", "kallsyms_names",
			      "kallsyms_markers", "kallsyms_seqs_of_names", "kallsyms_token_table",
			      "kallsyms_token_index", "_text", "_end", "_sinittext", "_einittext"})
		if (!named.count(n) || (n[0] == 'k' && !at(named[n])))
			return fail(std::string("image lacks ") + n);

	kallsyms_table t = {
		.num_syms = *(const u32 *)at(named["kallsyms_num_syms"]),
		.offsets = (const s32 *)at(named["kallsyms_offsets"]),
		.relative_base = *(const u64 *)at(named["kallsyms_relative_base"]),
		.names = (const u8 *)at(named["kallsyms_names"]),
		.markers = (const u32 *)at(named["kallsyms_markers"]),
		.seqs_of_names = (const u8 *)at(named["kallsyms_seqs_of_names"]),
		.token_table = (const char *)at(named["kallsyms_token_table"]),
		.token_index = (const u16 *)at(named["kallsyms_token_index"]),
		.image_end = named["_end"],
		.init_begin = named["_sinittext"],
		.init_end = named["_einittext"],
	};
	if (t.num_syms < text.size())
		return fail("the table has fewer symbols than the image has text symbols");

	int bad = 0;
	for (uint64_t a : text) {
		unsigned long size, off;
		u32 pos = kallsyms_get_symbol_pos(&t, a, &size, &off);
		char name[KSYM_NAME_LEN];
		kallsyms_expand_symbol(&t, kallsyms_get_symbol_offset(&t, pos), name, sizeof(name));
		uint64_t end = a + size;
		bool end_ok = names_at.count(end) || end == t.image_end || end == t.init_end;
		u32 first, last;
		bool found = false;
		if (!kallsyms_lookup_names_in(&t, name, &first, &last))
			for (u32 i = first; i <= last; i++)
				found |= kallsyms_sym_address(&t, kallsyms_get_symbol_seq(&t, i)) == a;
		if (kallsyms_sym_address(&t, pos) != a || off != 0 || !names_at[a].count(name) || !size || !end_ok ||
		    !found) {
			if (bad++ < 20)
				fprintf(stderr, "host_kallsyms_image: %#llx resolves to %s+%#lx/%#lx%s\n",
					(unsigned long long)a, name, off, size, found ? "" : " (name lookup misses it)");
		}
	}
	printf("%zu text symbols checked against %u table entries, %d wrong\n", text.size(), t.num_syms, bad);
	return bad ? 1 : 0;
}
