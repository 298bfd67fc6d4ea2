/*
 * Answers questions about the process and the machine from Linux interfaces: the scheduler,
 * sysconf, /proc, /sys and the password database. The functions share no state and can be called
 * in any order. A lookup that fails yields 0 or an empty string, which callers must read as
 * unknown.
 */
#include "kiv_platform.h"

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

int kivPlatformProcessorCount()
{
    // The affinity mask, not the machine's count: a process confined by
    // taskset or a container's cpuset must not start more workers than it has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    // Reached when the mask cannot be read, as when the kernel's is wider than cpu_set_t; this
    // count ignores any confinement.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 0;
}

int kivPlatformPhysicalCoreCount()
{
    // Hyperthreads of one core report the same pair, so four CPUs reading (0,0), (0,1), (0,0),
    // (0,1) count as 2 cores. The package belongs in the key because core ids can repeat across
    // sockets.
    std::set<std::pair<int, int>> cores;
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    for (long cpu = 0; cpu < cpus; ++cpu) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream coreFile(base + "core_id");
        std::ifstream packageFile(base + "physical_package_id");
        int core = -1;
        int package = -1;
        if (coreFile >> core && packageFile >> package)
            cores.emplace(package, core);
    }
    return int(cores.size());
}

unsigned long long kivPlatformPhysicalMemoryBytes()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return (unsigned long long)pages * (unsigned long long)pageSize;
}

unsigned long long kivPlatformResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0;
    unsigned long long resident = 0;
    long pageSize = sysconf(_SC_PAGESIZE);
    if (!(statm >> size >> resident) || pageSize <= 0)
        return 0;
    return resident * (unsigned long long)pageSize;
}

std::string kivPlatformUserName()
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? size_t(hint) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    // pw_name points into buf, so the name must be copied into the returned string before buf is
    // destroyed.
    return found->pw_name;
}

std::string kivPlatformHostName()
{
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        return {};
    name[sizeof name - 1] = '\0';
    return name;
}

std::string kivPlatformExecutablePath()
{
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return path;
}
