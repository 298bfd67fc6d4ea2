#pragma once

#include <string>

// The operating-system figures the libraries need, answered by Linux.
// Each call degrades to the stated fallback instead of failing.

// Processors this process may run on (its CPU affinity); 0 when unknown.
int kivPlatformProcessorCount();
// Physical cores (distinct core/package pairs) of the machine; 0 when unknown.
int kivPlatformPhysicalCoreCount();
// Installed physical memory in bytes; 0 when unknown.
unsigned long long kivPlatformPhysicalMemoryBytes();
// The process's current resident set in bytes; 0 when unknown.
unsigned long long kivPlatformResidentBytes();
// Login name of the effective user; empty when unknown.
std::string kivPlatformUserName();
// This machine's host name; empty when unknown.
std::string kivPlatformHostName();
// Absolute path of the running executable, links resolved; empty when unknown.
std::string kivPlatformExecutablePath();
