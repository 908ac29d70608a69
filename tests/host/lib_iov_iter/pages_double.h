// Controls of this test's stand-ins for the services the I/O iterators
// call: a page arena with descriptors (page_address is the arena address),
// a simulated user address space with holes, poisoned source bytes for the
// machine-check copies, the pipe buffer operations, user-page pinning and
// the compatibility-call switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct page;
struct ahash_request;

namespace pages_double {
constexpr size_t kArenaPages = 4096;

// The arena's descriptors: page_to_pfn(pfn_page(n)) == n.
struct page *pfn_page(unsigned long pfn);
// Pages currently allocated (by alloc_pages or __get_free_pages).
size_t pages_in_use();
// References held on the compound head of page (0 when free).
int page_refs(const struct page *page);
// Marks an allocated head page as a hugetlb folio.
void set_hugetlb(struct page *head, bool huge);

// User memory: the mapped regions, minus holes.
void user_reset();
void user_map(const void *base, size_t len);
void user_hole(const void *base, size_t len);
bool user_accessible(const void *addr);

// Source bytes that fail a machine-check-safe copy.
void poison(const void *addr);
void poison_reset();

// Calls of each copy primitive since the last reset, by name.
unsigned long calls(const std::string &primitive);
void calls_reset();
// Whether page faults were disabled during the last user copy primitive.
bool last_copy_pagefault_disabled();

// Pipe buffer releases since the last reset.
unsigned long pipe_releases();
void pipe_releases_reset();

// get_user_pages_fast: flags of the last call; a forced result (nothing
// is pinned), or kGupNormal for the normal behaviour.
constexpr int kGupNormal = -1000;
unsigned int last_gup_flags();
void gup_force_result(int result);

void set_compat(bool compat);

// The hash request stand-in: the bytes fed to updates so far.
struct ahash_request *hash_new();
std::string hash_fed(struct ahash_request *req);
void hash_free(struct ahash_request *req);

// The reference Internet checksum of a buffer, relative to its start.
uint32_t csum_ref(const void *buf, size_t len, uint32_t sum);
} // namespace pages_double
