// The serial finish of a clip job and one clip rerouted on the calling
// thread: the work, then writing, patching, counting and deciding.

#include <chrono>
#include <vector>

#include "rtDetailRouter.h"

namespace {

// Applies a worked clip job, patches its nets and counts its markers when rules are checked, then
// returns what regionDecide answers. The order matters: patches must be in place before the count,
// and the count before the decision. A single reroute builds its own job, does the region work and
// takes the same path.
double finishSecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int rtDetailRouter::regionFinish(ClipJob& job, bool rules)
{
    // A skipped job leaves here, before anything is applied.
    if (job.skipped)
        return Skipped;
    regionApply(job);
    if (rules) {
        if (m_options.patchMinArea) {
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t i = 0; i < job.nets.size(); ++i) {
                if ((i < job.heldCut.size() && job.heldCut[i]) || job.nets[i] >= m_nets.size())
                    continue;
                patchNet(m_nets[job.nets[i]], true, nullptr, nullptr, nullptr, 0);
            }
            st().patchSeconds += finishSecondsSince(t0);
        }
        const auto t0 = std::chrono::steady_clock::now();
        job.markersAfter = clipMarkers(job.box, job.nets, m_options.profile ? &job.markerListAfter : nullptr);
        st().regionWork.markerSeconds += finishSecondsSince(t0);
    } else {
        // Without rules nothing is patched or checked, so this 0 means not counted.
        job.markersAfter = 0;
    }
    return regionDecide(job, rules);
}

int rtDetailRouter::regionReroute(const cdb::Rect& box, const std::vector<size_t>& nets, bool rules)
{
    ClipJob job;
    job.box = box;
    job.askedNets = nets;
    regionWork(job, rules);
    return regionFinish(job, rules);
}
