/*
 * Compares what the system queries report with a second source on the same Linux machine: the
 * scheduler mask, sysconf, lscpu, /proc/meminfo, the password database and Qt. Expected values are
 * therefore read at run time instead of being fixed. The affinity and time tests start a second
 * thread and join it before using what it wrote.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <QFileInfo>
#include <QSysInfo>

#include "kiv_platform.h"
#include "kiv_system.h"

TEST(kivSystem, ProcessorCountFollowsAffinity)
{
    int all = kivGetNumProcessors();
    EXPECT_GE(all, 1);
    // Affinity is per thread on Linux: confine a fresh thread to one CPU.
    int confined = 0;
    // The main thread keeps its own mask this way. A failed ASSERT leaves only the lambda, but
    // confined then stays 0 and the check after the join fails.
    std::thread([&] {
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        // CPU 0 may be outside the allowed set, so the first permitted one is searched for.
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        confined = kivGetNumProcessors();
    }).join();
    EXPECT_EQ(confined, 1);
    // Linux always has at least one core: 0 would be a failed detection.
    const int physical = kivPlatformPhysicalCoreCount();
    EXPECT_GE(physical, 1);
    EXPECT_LE(physical, int(sysconf(_SC_NPROCESSORS_CONF)));
    // lscpu counts the same cores its own way: distinct core and socket pairs.
    if (FILE* p = popen("lscpu -p=CORE,SOCKET 2>/dev/null | grep -v '^#' | sort -u | wc -l", "r")) {
        int counted = 0;
        // Without lscpu the pipeline counts 0 lines, and the comparison is skipped.
        if (std::fscanf(p, "%d", &counted) == 1 && counted > 0) {
            EXPECT_EQ(physical, counted);
        }
        pclose(p);
    }
}

TEST(kivSystem, MemoryFigures)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string label;
    long kib = 0;
    meminfo >> label >> kib;
    ASSERT_EQ(label, "MemTotal:");
    // MemTotal is in units of 1024 bytes, so dividing by 1024 gives mebibytes: 2048000 becomes
    // 2000. The tolerance of 1 absorbs rounding to a whole number.
    EXPECT_NEAR(double(kivGetAvailableMemory()), double(kib) / 1024, 1.0);
    unsigned long long resident = kivPlatformResidentBytes();
    EXPECT_GT(resident, 0u);
    EXPECT_LT(resident, kivPlatformPhysicalMemoryBytes());
}

TEST(kivSystem, NamesAndPaths)
{
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    std::unique_ptr<char[]> user(kivGetUserName());
    EXPECT_STREQ(user.get(), pw->pw_name);
    std::unique_ptr<char[]> host(kivGetHostName());
    EXPECT_EQ(QString(host.get()), QSysInfo::machineHostName());
    std::unique_ptr<char[]> os(kivGetOSVersion());
    EXPECT_EQ(QString(os.get()), QSysInfo::prettyProductName() + "\n");

    QString binDir = QFileInfo(TORVO_BINARY_DIR "/bin").canonicalFilePath();
    EXPECT_EQ(kivGetAppDir(), binDir);
    QString self = QFileInfo(QString::fromStdString(kivPlatformExecutablePath())).fileName();
    // This holds only if the test program itself lies in the build's bin directory.
    EXPECT_EQ(kivFindAppExecutable(self), binDir + "/" + self);
    EXPECT_EQ(kivFindAppExecutable("no-such-program-here"), QString());
}

TEST(kivSystem, CurrentTimeIsPerThread)
{
    const char* mine = kivGetCurrentTime();
    // The ctime layout has 24 characters plus a newline, hence the newline at index 24.
    EXPECT_EQ(std::strlen(mine), 25u);
    EXPECT_EQ(mine[24], '\n');
    const char* other = nullptr;
    std::string otherText;
    std::thread([&] {
        other = kivGetCurrentTime();
        // The text is copied while the thread is alive, as its buffer may end with it; afterwards
        // only the address is compared.
        otherText = other;
    }).join();
    EXPECT_NE(other, mine) << "each thread formats into its own buffer";
    EXPECT_EQ(otherText.size(), 25u);
}
