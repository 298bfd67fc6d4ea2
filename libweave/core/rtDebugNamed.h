#pragma once

#include <string>

// Whether a debug filter selects a name: the filter is a comma-separated
// list of words (empty words skipped) and the name is selected when it
// contains one of them (case-sensitive). False for a null name or an empty
// filter. Pure; safe from any thread.
bool rtDebugNamed(const std::string& filter, const char* name);
