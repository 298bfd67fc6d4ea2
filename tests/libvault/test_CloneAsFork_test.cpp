#include <gtest/gtest.h>

#include <QProcess>

#include <string>
#include <thread>

// Tests that start programs (the field solver, peers, simulators) do so from
// threads, and while pool threads run. Under ThreadSanitizer Qt's way of
// starting a child used to leave the starting thread ignoring its own thread
// end, so the join below did not order its writes, and the next thread the
// program started ended it.
TEST(childProcess, startedFromAThreadLeavesTheJoinOrderedAndThreadsStartable)
{
    int written = 0;
    std::string output;
    int exitCode = -1;
    std::thread starter([&] {
        written = 1;
        QProcess child;
        child.start("/bin/sh", {"-c", "echo started; exit 3"});
        if (child.waitForFinished(60000)) {
            output = child.readAllStandardOutput().trimmed().toStdString();
            exitCode = child.exitCode();
        }
    });
    starter.join();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(output, "started");
    EXPECT_EQ(exitCode, 3);

    // A program that cannot be started is still reported as such.
    QProcess missing;
    missing.start("/nonexistent/program", {});
    EXPECT_FALSE(missing.waitForStarted(60000));
    EXPECT_EQ(missing.error(), QProcess::FailedToStart);

    int after = 0;
    std::thread later([&] { after = 1; });
    later.join();
    EXPECT_EQ(after, 1);
}
