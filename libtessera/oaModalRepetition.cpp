#include "oaModalRepetition.h"

#include <cstddef>
#include <vector>

namespace {
// Most repetitions are short; a long one is not kept alive by the next.
const size_t s_keptStepBytes = 65536;
}  // namespace

void oaModalRepetition::clear()
{
    if (steps.capacity() > s_keptStepBytes)
        std::vector<unsigned char>().swap(steps);
    else
        steps.clear();
}
