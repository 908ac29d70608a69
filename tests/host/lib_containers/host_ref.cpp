// Reference algorithms from the host C++ library, built without the
// kernel-name renames (which turn "sort" into the kernel's routine).
#include <algorithm>
#include <vector>

#include "containers_support.h"

void ctest::ref_sort(std::vector<int> &v)
{
	std::sort(v.begin(), v.end());
}
