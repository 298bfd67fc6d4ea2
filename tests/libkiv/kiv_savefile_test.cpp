#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kiv_savefile.h"

namespace {

std::string scratch(const char* tag)
{
    return ::testing::TempDir() + "kivsave_" + tag + "_" + std::to_string(::getpid());
}

// Files of the scratch folder whose names begin with prefix.
int filesStartingWith(const std::string& prefix)
{
    const std::string folder = ::testing::TempDir();
    int count = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            count += (folder + e->d_name).rfind(prefix, 0) == 0;
        ::closedir(d);
    }
    return count;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(kivSaveFile, writesWholeOrLeavesTheOldFile)
{
    const std::string path = scratch("file");
    ASSERT_EQ(kivSaveFile(path.c_str(), "first\n"), 0);
    EXPECT_EQ(contents(path), "first\n");
    ::chmod(path.c_str(), 0640);
    ASSERT_EQ(kivSaveFile(path.c_str(), "second\n"), 0);
    EXPECT_EQ(contents(path), "second\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the old file's mode is kept

    // A write cut short (the file-size limit) fails with its reason and
    // leaves the old file and no temporary beside it; also for a name too
    // long to take a suffix for the file written beside it.
    const std::string longName = scratch("l") + std::string(250 + ::testing::TempDir().size() - scratch("l").size(), 'l');
    ASSERT_EQ(kivSaveFile(longName.c_str(), "long\n"), 0);
    for (const std::string& target : {path, longName}) {
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const int error = kivSaveFile(target.c_str(), std::string(100, 'x'));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(error, EFBIG);
    }
    EXPECT_EQ(contents(path), "second\n");
    EXPECT_EQ(filesStartingWith(path), 1);
    EXPECT_EQ(contents(longName), "long\n");
    EXPECT_EQ(filesStartingWith(::testing::TempDir() + ".kivsave"), 0);
    ::unlink(longName.c_str());

    // A link is followed: the file it names changes, the link stays a link.
    const std::string link = scratch("link");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(kivSaveFile(link.c_str(), "third\n"), 0);
    EXPECT_EQ(contents(path), "third\n");
    struct stat ls;
    ASSERT_EQ(::lstat(link.c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));

    // Devices are written in place; a directory and a full device fail.
    EXPECT_EQ(kivSaveFile("/dev/null", "x"), 0);
    EXPECT_EQ(kivSaveFile("/dev/full", "x"), ENOSPC);
    EXPECT_EQ(kivSaveFile(::testing::TempDir().c_str(), "x"), EISDIR);
    EXPECT_EQ(kivSaveFile("", "x"), ENOENT);
    EXPECT_NE(kivSaveFile((path + "/below").c_str(), "x"), 0);
    ::unlink(link.c_str());
    ::unlink(path.c_str());
}

// A pipe whose reader leaves before taking everything fails with EPIPE; the
// signal a write to it raises must not end the process. A pipe without a
// reader must not hold the caller.
TEST(kivSaveFile, pipeReaderGone)
{
    const std::string fifo = scratch("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody reads yet: refused at once rather than waiting.
    EXPECT_EQ(kivSaveFile(fifo.c_str(), "x"), ENXIO);
    // A reader that leaves once the first bytes arrived, unread.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::thread reader([readEnd] {
        int waiting = 0;
        while (::ioctl(readEnd, FIONREAD, &waiting) == 0 && waiting == 0)
            std::this_thread::yield();
        ::close(readEnd);
    });
    EXPECT_EQ(kivSaveFile(fifo.c_str(), std::string(1 << 20, 'x')), EPIPE);
    reader.join();
    ::unlink(fifo.c_str());
}

} // namespace
