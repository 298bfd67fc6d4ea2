#include "rtFlowOptionsCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "db_Registry.h"
#include "grRoute.h"
#include "rtDetailRouterOptionsCheck.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"

namespace {

// Tracks per gcell and the die-edge zones' gcells: far more than any grid
// uses, and their product with a pitch stays inside 64 bits.
constexpr int64_t kTracks = 10000;
constexpr int64_t kLayers = 255;
constexpr int64_t kPasses = 100;
constexpr int64_t kModes = 16;
constexpr double kFactor = 1e3;

bool refuse(rtFlowResult& result, const std::string& problem)
{
    result.refusal = "Route: " + problem + "\n";
    db::error("%s", result.refusal.c_str());
    return false;
}

// Why the file at path cannot be read, or empty when it can. Opening does
// not block on a pipe and reads nothing from it. regularOnly: a device or a
// pipe is refused too (a checkpoint is read whole, and only as a file).
std::string unreadable(const std::string& path, bool regularOnly)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const int err = errno;
    ::close(fd);
    if (!known)
        return std::strerror(err);
    if (S_ISDIR(st.st_mode))
        return "it is a directory";
    return regularOnly && !S_ISREG(st.st_mode) ? "it is not a regular file" : "";
}

} // namespace

bool rtFlowOptionsFit(const rtFlowOptions& o, const grRoute* existing, rtFlowResult& result)
{
    // A global route of the flow's own needs tracks per gcell unless the
    // gcell grid comes from the view.
    const int64_t leastTracks = o.useGcellGrid || existing ? 0 : 1;
    // A count "0 or less" means none or the default: -1 stays in range.
    const std::string problems[] = {
        rtWholeOutOfRange("gcellTracksX", o.gcellTracksX, leastTracks, kTracks),
        rtWholeOutOfRange("gcellTracksY", o.gcellTracksY, -1, kTracks),
        rtWholeOutOfRange("maxLayers", o.maxLayers, -1, kLayers),
        rtWholeOutOfRange("feedbackPasses", o.feedbackPasses, -1, kPasses),
        rtRealOutOfRange("derateFactor", o.derateFactor, 0.0, kFactor),
        rtRealOutOfRange("viaCrowding", o.viaCrowding, 0.0, kFactor),
        rtWholeOutOfRange("padMargin", o.padMargin, 0, kTracks),
        rtWholeOutOfRange("wholeNetRounds", o.wholeNetRounds, -1, kPasses),
        rtWholeOutOfRange("mode", o.mode, -1, kModes),
        rtDetailOptionsProblem(o.detailOptions, "detailOptions."),
    };
    // A value-initialised record has no tracks per gcell: say which settings
    // give the global route its grid.
    if (!problems[0].empty() && o.gcellTracksX < 1)
        return refuse(result, problems[0] + " (tracks per gcell of the global route, 10 is usual; or set "
                                            "useGcellGrid and give the view GCELLGRID properties)");
    for (const std::string& p : problems)
        if (!p.empty())
            return refuse(result, p);
    // The guide file and the checkpoint are read only after the existing
    // routing may have been deleted: one that cannot be opened is refused
    // now, while the view is as it was.
    const std::tuple<const char*, const std::string*, bool> files[] = {
        {"guideFile", &o.guideFile, false}, {"detailOptions.checkpointLoad", &o.detailOptions.checkpointLoad, true}};
    for (const auto& [name, path, regularOnly] : files)
        if (!path->empty())
            if (const std::string why = unreadable(*path, regularOnly); !why.empty())
                return refuse(result, std::string("option ") + name + " names " + *path + ", which cannot be read: " + why);
    // The global router names its own option.
    if (!existing && !grRoute::optionsValid(o.globalOptions))
        return refuse(result, "option globalOptions holds a value outside its range");
    return true;
}

bool rtFlowTechFits(const rtTech& tech, rtFlowResult& result)
{
    const std::string problem = rtTechProblem(tech);
    return problem.empty() || refuse(result, "the technology's " + problem);
}
