// Measuring the same job on both sides: wall-clock medians, and the peak
// memory of one case measured in a process of its own.
//
// A benchmark that compares us with a peer times both in wall time (work that
// runs on several threads is invisible to the calling thread's CPU clock) and
// reports medians of repetitions (BENCH_PAIRED below). Peak memory is a case's
// own only in a fresh process: ru_maxrss of a forked child starts at the
// parent's high-water mark, and a benchmark process holds every design it has
// built so far. So a case whose memory matters runs once more in a child
// started from this same program before it builds anything ("child jobs"),
// and a peer program runs under a launcher, this program again, idle, that
// reads the program's own high-water mark as it exits.
//
// Use: register child jobs before benchmark::Initialize and start main with
//     if (int rc = benchMeasure::childMain(argc, argv); rc >= 0) return rc;
// The calling thread only; the helpers keep no state beyond the job table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Repetitions of a paired case, reported as their median (and spread).
#define BENCH_PAIRED(b) (b)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)

namespace benchMeasure {

// What one case cost in its own process.
struct childReport {
    bool ok = false;
    long peakKb = -1;    // the process's resident high-water mark
    double wall = 0;     // seconds of the job alone (or the peer program's whole run)
    double cpu = 0;      // user and system seconds of the same
};

// A job run in a child: it gets the arguments given to runChildJob.
using childJob = std::function<void(const std::vector<std::string>&)>;

inline std::map<std::string, childJob>& jobTable()
{
    static std::map<std::string, childJob> table;
    return table;
}

inline void addChildJob(const std::string& name, childJob job) { jobTable()[name] = std::move(job); }

inline double wallNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double cpuNow(int who = RUSAGE_SELF)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The high-water mark of process pid's current address space ("self": this
// one's own, not inherited), or -1.
inline long peakKbOf(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kb = -1;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

inline long ownPeakKb() { return peakKbOf("self"); }

inline std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

inline std::string reportPath()
{
    static int serial = 0;
    return (std::filesystem::temp_directory_path() /
            ("bench_child_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".txt"))
        .string();
}

inline bool spawnAndWait(const std::vector<std::string>& args, rusage* usage)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    rusage none{};
    if (::wait4(pid, &status, 0, usage ? usage : &none) < 0)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program to its end like spawnAndWait, and reads the high-water mark
// of the address space it dies in (peakKb; -1 where the system refuses to
// trace). ru_maxrss cannot give it: exec carries the launcher's own mark into
// the child's, so a program smaller than the launcher would report the
// launcher. The child is stopped at its exit, while its memory still exists.
inline bool spawnTracedAndWait(const std::vector<std::string>& args, rusage* usage, long* peakKb)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    bool traced = false;
    for (;;) {
        rusage none{};
        if (::wait4(pid, &status, 0, usage ? usage : &none) < 0)
            return false;
        if (!WIFSTOPPED(status))
            break;
        int signal = 0;
        const int event = status >> 16;
        if (!traced) {
            // The stop at the first exec: ask for the exit stop, and for
            // later execs as events rather than signals; where that is
            // refused, let the program run untraced (ru_maxrss then).
            traced = true;
            if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                         reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)) != 0) {
                ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                continue;
            }
        } else if (event == PTRACE_EVENT_EXIT) {
            *peakKb = peakKbOf(std::to_string(pid));
        } else if (event == 0) {
            signal = WSTOPSIG(status); // a real signal: deliver it
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(signal)));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline childReport readReport(const std::string& file, bool ran)
{
    childReport report;
    std::ifstream in(file);
    if (ran && in >> report.peakKb >> report.wall >> report.cpu)
        report.ok = true;
    in.close();
    std::filesystem::remove(file);
    return report;
}

// Runs the registered job in a fresh copy of this program.
inline childReport runChildJob(const std::string& name, const std::vector<std::string>& jobArgs = {})
{
    const std::string file = reportPath();
    std::vector<std::string> args{selfPath(), "--bench-child", name, file};
    args.insert(args.end(), jobArgs.begin(), jobArgs.end());
    const bool ran = spawnAndWait(args, nullptr);
    return readReport(file, ran);
}

// Runs a peer program under an idle launcher (this program before it has
// built anything), whose own footprint is all the peak can carry over.
inline childReport runProgram(const std::vector<std::string>& program)
{
    const std::string file = reportPath();
    std::vector<std::string> args{selfPath(), "--bench-spawn", file};
    args.insert(args.end(), program.begin(), program.end());
    const bool ran = spawnAndWait(args, nullptr);
    return readReport(file, ran);
}

// The peak of an idle child: subtract it to get what a job itself holds.
inline long idlePeakKb()
{
    static long idle = [] {
        const childReport r = runChildJob("--idle");
        return r.ok ? r.peakKb : -1;
    }();
    return idle;
}

// Puts a child's figures into a case's counters, named with the prefix.
inline void reportCounters(benchmark::State& state, const std::string& prefix, const childReport& r)
{
    if (!r.ok) {
        state.SkipWithError((prefix + ": the measuring child failed").c_str());
        return;
    }
    state.counters[prefix + "peak_MB"] = double(r.peakKb) / 1024.0;
    state.counters[prefix + "wall_ms"] = r.wall * 1e3;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The median wall seconds of `reps` runs of f.
template <class F>
double medianWall(int reps, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const double start = wallNow();
        f();
        times.push_back(wallNow() - start);
    }
    return median(times);
}

// Answers the children's command lines; returns the exit code, or -1 when
// this is not a child and the benchmarks should run.
inline int childMain(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--bench-child") == 0) {
        const std::string name = argv[2];
        const std::string file = argv[3];
        const std::vector<std::string> args(argv + 4, argv + argc);
        const double cpu = cpuNow();
        const double start = wallNow();
        if (name != "--idle") {
            auto job = jobTable().find(name);
            if (job == jobTable().end()) {
                std::fprintf(stderr, "no child job %s\n", name.c_str());
                return 2;
            }
            job->second(args);
        }
        const double wall = wallNow() - start;
        std::ofstream(file) << ownPeakKb() << " " << wall << " " << (cpuNow() - cpu) << "\n";
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--bench-spawn") == 0) {
        const std::string file = argv[2];
        const std::vector<std::string> program(argv + 3, argv + argc);
        rusage usage{};
        long peakKb = -1;
        const double start = wallNow();
        const bool ok = spawnTracedAndWait(program, &usage, &peakKb);
        const double wall = wallNow() - start;
        if (!ok)
            return 1;
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        std::ofstream(file) << (peakKb >= 0 ? peakKb : usage.ru_maxrss) << " " << wall << " " << cpu << "\n";
        return 0;
    }
    return -1;
}

// A child job's figures: a fresh file name in the temporary folder for the
// child to write "name value" lines into, and those lines read back (the
// file removed).
inline std::string figureFile(const std::string& prefix)
{
    static int serial = 0;
    return (std::filesystem::temp_directory_path() /
            (prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".txt"))
        .string();
}

inline std::map<std::string, std::string> readFigures(const std::string& file)
{
    std::map<std::string, std::string> figures;
    std::ifstream in(file);
    std::string key, value;
    while (in >> key >> value)
        figures[key] = value;
    in.close();
    std::filesystem::remove(file);
    return figures;
}

// The loop of a benchmark whose every iteration runs one child job that
// writes its figures, among them "seconds", the time the iteration reports:
// the last iteration's figures, or none (and the case marked skipped) when a
// child fails. The figure file is the job's last argument; `last` receives
// the last child's report (its peak memory).
inline std::map<std::string, std::string> timedChildFigures(benchmark::State& state, const std::string& prefix,
                                                            const std::string& job, std::vector<std::string> args,
                                                            childReport* last = nullptr)
{
    std::map<std::string, std::string> fig;
    args.emplace_back();
    for (auto _ : state) {
        args.back() = figureFile(prefix);
        const childReport rep = runChildJob(job, args);
        if (last)
            *last = rep;
        fig = readFigures(args.back());
        if (!rep.ok || !fig.count("seconds")) {
            state.SkipWithError("the measuring child failed");
            return {};
        }
        state.SetIterationTime(std::stod(fig["seconds"]));
    }
    return fig;
}

} // namespace benchMeasure
