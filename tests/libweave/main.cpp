#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "db_Registry.h"

namespace {

// In a child process that a test started (rt_child.h): each test names
// itself in the parent's file as it starts, so the parent knows its child
// ran, even one that ends the process before gtest reports.
class childRanNote : public ::testing::EmptyTestEventListener {
public:
    explicit childRanNote(const char* file) : m_file(file) {}
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        if (std::FILE* f = std::fopen(m_file, "a")) {
            std::fprintf(f, "%s.%s\n", info.test_suite_name(), info.name());
            std::fclose(f);
        }
    }

private:
    const char* m_file;
};

} // namespace

// The process state of the router tests, set up once before any test: the
// one registry starts the page allocator and the hash tables, and an
// application object lets the technology build its display attributes.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* ran = std::getenv("RT_CHILD_RAN"))
        ::testing::UnitTest::GetInstance()->listeners().Append(new childRanNote(ran));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    db registry;
    return RUN_ALL_TESTS();
}
