#pragma once

namespace lru_test {
// Makes virt_to_page report item on node nid (0 or 1).
void set_nid(const void *item, int nid);
void set_online_nodes(int n);
} // namespace lru_test
