#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rtHeapTrim.h"

// Runs one test of this program in a fresh process, for switches read once
// per process from the environment: env is a shell prefix of settings; the
// child's standard error goes to errFile (discarded when empty). Returns the
// shell's status; with withOutput the child's standard output goes to errFile
// too (a failing child test then explains itself). The child drops ctest's shard settings, which would
// otherwise leave it running nothing when its test falls in another shard.
// A child that ran no test (its name no longer matches, say) fails the
// calling test and gives -1: gtest itself passes a filter that matches
// nothing, and the parent's checks would then pass on what was never run.
// The child names each test it starts in the file RT_CHILD_RAN names
// (main.cpp), so a child that ends the process itself still counts.
inline int runChild(const std::string& env, const char* test, const std::string& errFile = "",
                    bool withOutput = false)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    static std::atomic<int> s_children{0};
    const std::string ran = testing::TempDir() + "rtChildRan." + std::to_string(::getpid()) + "."
                          + std::to_string(++s_children);
    std::remove(ran.c_str());
    const std::string err = errFile.empty() ? "/dev/null" : "'" + errFile + "'";
    const std::string cmd
        = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + env + " RT_CHILD_RAN='" + ran + "' QT_QPA_PLATFORM=offscreen '" + self + "' --gtest_filter=" + test + (withOutput ? " >" + err + " 2>&1" : " >/dev/null 2>" + err);
    const int rc = std::system(cmd.c_str());
    std::string started;
    if (std::FILE* f = std::fopen(ran.c_str(), "r")) {
        char buf[512];
        for (size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;)
            started.append(buf, k);
        std::fclose(f);
    }
    std::remove(ran.c_str());
    if (started.empty()) {
        ADD_FAILURE() << "the child test " << test << " did not run: no test of this program matches it";
        return -1;
    }
    return rc;
}

// runChild with the child's output collected: rc gets the shell's status,
// the result is what the child printed (for the failure message).
// The file is named for this process too: shards of the program run side
// by side, and two of them running tests that name one file would overwrite
// each other's output.
inline std::string runChildOutput(const std::string& env, const char* test, const std::string& outFile, int& rc)
{
    const std::string file = outFile + "." + std::to_string(::getpid());
    rc = runChild(env, test, file, true);
    std::string text;
    if (std::FILE* f = std::fopen(file.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    std::remove(file.c_str());
    return text;
}

// fork() for a child of a test that ends with _exit. A heap trim that an
// earlier test's router started beside it is left for the next trim or the
// program's end to join; in the child it would be a thread that only the
// parent can join, and ThreadSanitizer counts it as left unjoined when the
// child ends (its status then turns into the checker's). It is waited for
// first.
inline pid_t forkChild()
{
    rtWaitHeapTrim();
    return ::fork();
}

// This process's address space now, in KiB.
inline long addressSpaceKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key && key != "VmSize:")
        status.ignore(1 << 20, '\n');
    status >> kb;
    return kb;
}

// Limits this process's address space to what it uses now plus extraMb MiB
// (for a forked child: memory, and thread stacks, then run out early).
inline void limitAddressSpace(long extraMb)
{
    const rlim_t bytes = (rlim_t(addressSpaceKb()) + rlim_t(extraMb) * 1024) * 1024;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
}

// Leaves a forked child extraMb MiB of memory, whatever the tests before it
// in the parent left behind: the memory they freed stays in the heap's free
// lists inside the address space already counted, and would serve the
// child without a new mapping (a test that needs the child to run out at a
// given size then sees it never does). With the address space held where it
// is, that free memory is taken first, blocks halving in size down to the
// smallest the heap hands out (each written to, so that none is left out);
// the blocks are never freed, the child ends with _exit.
inline void limitNewMemory(long extraMb)
{
    rlimit held{};
    ::getrlimit(RLIMIT_AS, &held);
    // Read before the heap is taken: nothing below may allocate.
    const rlim_t now = rlim_t(addressSpaceKb()) * 1024;
    const rlimit still{now, held.rlim_max};
    ::setrlimit(RLIMIT_AS, &still);
    for (size_t size = size_t(1) << 24; size >= 16; size /= 2)
        for (void* block; (block = std::malloc(size)) != nullptr;)
            *static_cast<volatile char*>(block) = 0;
    const rlim_t bytes = now + rlim_t(extraMb) * 1024 * 1024;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
}
