/*
 * Splits the filter at its commas and looks for each word inside the name.
 */
#include "rtDebugNamed.h"

#include <string_view>

bool rtDebugNamed(const std::string& filter, const char* name)
{
    if (!name || filter.empty())
        return false;
    const std::string_view text(name);
    size_t start = 0;
    while (start <= filter.size()) {
        size_t end = filter.find(',', start);
        if (end == std::string::npos)
            end = filter.size();
        const std::string_view word(filter.data() + start, end - start);
        // An empty word is found in any text, so without this test "a,,b" would select every name.
        if (!word.empty() && text.find(word) != std::string_view::npos)
            return true;
        start = end + 1;
    }
    return false;
}
