#include "grSteiner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

grSteiner::grSteiner(const std::vector<grPoint>& points, int threads) : grSteiner(points, threads, nullptr) {}

grSteiner::grSteiner(const std::vector<grPoint>& points, int threads, std::function<bool()> poll)
    : m_slots(unsigned(points.size()) + 1), m_numInput(unsigned(points.size())), m_threads(std::max(threads, 1)),
      m_poll(std::move(poll))
{
    if (m_numInput > kLargeNet) {
        // Room for the most Steiner points a tree keeps (n - 2) and the
        // spare slot, so that they go in without a copy; pages never
        // written cost nothing. The edges come from generateLarge.
        m_points.reserve(2 * size_t(m_numInput));
        m_points.assign(points.begin(), points.end());
        generateLarge();
        if (m_abandoned)
            m_edges.clear();
        return;
    }
    m_points.reserve(m_slots);
    m_points.assign(points.begin(), points.end());
    m_points.resize(m_slots);
    m_tree.resize(m_slots);
    m_degree.resize(m_slots);
    generateSteiner();
    if (m_abandoned) {
        m_edges.clear();
        return;
    }
    extractEdges();
}

bool grSteiner::keepGoing()
{
    if (!m_abandoned && m_poll && !m_poll())
        m_abandoned = true;
    return !m_abandoned;
}

void grSteiner::extractEdges()
{
    m_edges.clear();
    m_edges.reserve(m_slots);
    for (unsigned i = 0; i + 1 < m_slots; ++i) {
        const int p = m_tree[i].parent;
        if (p != -1)
            m_edges.push_back({m_points[i], m_points[size_t(p)]});
    }
}

void grSteiner::reservePoint()
{
    m_points.resize(m_slots);
    m_tree.resize(m_slots);
    m_degree.resize(m_slots);
}

int grSteiner::nextStamp()
{
    if (m_stamp == INT_MAX) {
        // Trials restore parents and lengths only, so every stamp in the tree
        // is one this counter handed out and clearing them all is enough.
        for (TreeNode& t : m_tree)
            t.stamp = 0;
        m_stamp = 0;
    }
    return ++m_stamp;
}

void grSteiner::setParent(int node, int parent, int length)
{
    m_tree[size_t(node)].parent = parent;
    m_tree[size_t(node)].length = length;
    m_touched.push_back(node);
}

void grSteiner::restore(const std::vector<TreeNode>& saved)
{
    const size_t limit = std::min<size_t>(saved.size(), m_slots - 1);
    for (int i : m_touched) {
        if (size_t(i) < limit) {
            m_tree[size_t(i)].parent = saved[size_t(i)].parent;
            m_tree[size_t(i)].length = saved[size_t(i)].length;
        }
    }
    m_touched.clear();
}

int grSteiner::findNeighbour(int n, Neighbour nb[4]) const
{
    // The scan is the hot loop of the candidate search: the region is
    // computed without branches (above the anti-diagonal s, below the
    // diagonal t: region 0 for s and t, 1 for s alone, 2 for neither, 3 for
    // t alone), and a point replaces the region's best only when strictly
    // nearer, so equal distances keep the lowest index.
    int index[4] = {-1, -1, -1, -1};
    int distance[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    const grPoint p = m_points[size_t(n)];
    const grPoint* q = m_points.data();
    for (int j = 0; j < n; ++j) {
        const int dx = q[j].x - p.x;
        const int dy = q[j].y - p.y;
        const int s = dx + dy >= 0;
        const int t = dy < dx;
        const int region = 2 * (1 - s) + (s ^ t);
        const int d = std::abs(dx) + std::abs(dy);
        if (d < distance[region]) {
            index[region] = j;
            distance[region] = d;
        }
    }
    for (int r = 0; r < 4; ++r)
        nb[r] = {index[r], distance[r]};
    // Equal distances keep the lower region.
    int choice = 0;
    for (int r = 1; r < 4; ++r)
        if (nb[r].distance < nb[choice].distance)
            choice = r;
    std::swap(nb[0], nb[choice]);
    return choice;
}

void grSteiner::moveUp(int& node, int& best, int stamp)
{
    const int p = m_tree[size_t(node)].parent;
    if (p < 0)
        return;
    node = p;
    m_tree[size_t(p)].stamp = stamp;
    if (m_tree[size_t(p)].length > m_tree[size_t(best)].length)
        best = p;
}

int grSteiner::resetPO(int from, int to) const
{
    int best = from;
    for (int v = from; v != to && v >= 0; v = m_tree[size_t(v)].parent)
        if (m_tree[size_t(v)].length > m_tree[size_t(best)].length)
            best = v;
    return best;
}

void grSteiner::updateTree(int a, int b)
{
    if (a == b)
        return;
    int child = a;
    int childLength = m_tree[size_t(a)].length;
    int v = m_tree[size_t(a)].parent;
    for (;;) {
        const int next = m_tree[size_t(v)].parent;
        const int length = m_tree[size_t(v)].length;
        setParent(v, child, childLength);
        if (v == b)
            break;
        child = v;
        childLength = length;
        v = next;
    }
}

int grSteiner::linearMST(int n, const Neighbour* nb)
{
    if (n == 0) {
        setParent(0, -1, INT_MAX);
        return 0;
    }
    setParent(n, nb[0].index, nb[0].distance);
    int gain = 0;
    for (int i = 1; i < 4; ++i) {
        const int e = nb[i].index;
        if (e == -1)
            continue;
        const int stamp = nextStamp();
        m_tree[size_t(n)].stamp = stamp;
        m_tree[size_t(e)].stamp = stamp;
        // Climb from both ends in turn; the first node one side reaches that
        // the other has stamped is the top of the cycle. The side that found
        // it has tracked its longest edge exactly; the other may have climbed
        // past the top and is measured again.
        int a = n, bestA = n, b = e, bestB = e, top = -1;
        bool aMet = false;
        for (;;) {
            const int pa = m_tree[size_t(a)].parent;
            if (pa >= 0) {
                if (m_tree[size_t(pa)].stamp == stamp) {
                    top = pa;
                    aMet = true;
                    break;
                }
                moveUp(a, bestA, stamp);
            }
            const int pb = m_tree[size_t(b)].parent;
            if (pb >= 0) {
                if (m_tree[size_t(pb)].stamp == stamp) {
                    top = pb;
                    break;
                }
                moveUp(b, bestB, stamp);
            }
        }
        if (aMet)
            bestB = resetPO(e, top);
        else
            bestA = resetPO(n, top);
        const bool nEmpty = n == top;
        const bool eEmpty = e == top;
        const bool onN = eEmpty || (!nEmpty && m_tree[size_t(bestA)].length > m_tree[size_t(bestB)].length);
        const int kept = onN ? bestA : bestB;
        const int longest = m_tree[size_t(kept)].length;
        const int d = nb[i].distance;
        if (d < longest) {
            if (onN) {
                updateTree(n, kept);
                setParent(n, e, d);
            } else {
                updateTree(e, kept);
                setParent(e, n, d);
            }
            gain += longest - d;
        }
    }
    return gain - nb[0].distance;
}

int grSteiner::generateMST()
{
    m_touched.clear();
    if (m_slots < 2)
        return 0;
    long long length = 0;
    Neighbour nb[4];
    linearMST(0, nb);
    for (unsigned i = 1; i + 1 < m_slots; ++i) {
        findNeighbour(int(i), nb);
        length -= linearMST(int(i), nb);
    }
    m_touched.clear();
    return int(length);
}

void grSteiner::hananRow(unsigned column, const std::vector<TreeNode>& saved, std::vector<SPCandidate>& out)
{
    const int spare = int(m_slots) - 1;
    Neighbour nb[4];
    for (unsigned i = 0; i < m_numInput; ++i) {
        if (i == column)
            continue;
        m_points[size_t(spare)] = {m_points[column].x, m_points[i].y};
        findNeighbour(spare, nb);
        if (nb[0].distance == 0)
            continue;
        m_touched.clear();
        const int gain = linearMST(spare, nb);
        if (gain > 0)
            out.push_back({m_points[size_t(spare)].x, m_points[size_t(spare)].y, gain});
        restore(saved);
    }
}

void grSteiner::hananCandidates(const std::vector<TreeNode>& saved, std::vector<SPCandidate>& out)
{
    const unsigned k = std::min<unsigned>(m_numInput, unsigned(m_threads));
    if (k < 2) {
        for (unsigned a = 0; a < m_numInput && keepGoing(); ++a)
            hananRow(a, saved, out);
        return;
    }
    std::vector<std::vector<SPCandidate>> lists(m_numInput);
    std::atomic<unsigned> next{0};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&](grSteiner& builder) {
        try {
            for (;;) {
                const unsigned a = next.fetch_add(1);
                if (a >= m_numInput)
                    break;
                // Only the calling thread's own builder asks the poll.
                if (&builder == this && !keepGoing()) {
                    next.store(m_numInput);
                    break;
                }
                builder.hananRow(a, saved, lists[a]);
            }
        } catch (...) {
            next.store(m_numInput);
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error)
                error = std::current_exception();
        }
    };
    // Copies are made here, before any thread runs, so no thread reads this
    // builder while the calling thread works on it.
    std::vector<grSteiner> copies;
    std::vector<std::thread> threads;
    try {
        copies.reserve(k - 1);
        for (unsigned t = 1; t < k; ++t)
            copies.push_back(*this);
        threads.reserve(k - 1);
        for (unsigned t = 1; t < k; ++t)
            threads.emplace_back(work, std::ref(copies[t - 1]));
    } catch (...) {
        next.store(m_numInput);
        for (std::thread& t : threads)
            t.join();
        throw;
    }
    work(*this);
    for (std::thread& t : threads)
        t.join();
    if (error)
        std::rethrow_exception(error);
    for (const std::vector<SPCandidate>& l : lists)
        out.insert(out.end(), l.begin(), l.end());
}

void grSteiner::generateSteiner()
{
    m_length = m_initialLength = generateMST();
    std::vector<TreeNode> saved = m_tree;
    std::vector<SPCandidate> candidates;
    Neighbour nb[4];
    for (;;) {
        candidates.clear();
        if (m_threads >= 2)
            hananCandidates(saved, candidates);
        else
            for (unsigned a = 0; a < m_numInput && keepGoing(); ++a)
                hananRow(a, saved, candidates);
        if (m_abandoned)
            return;
        if (candidates.empty())
            break;
        // Larger gains first; equal gains in coordinate order, so that the
        // outcome is reproducible and equal candidates sit side by side.
        std::sort(candidates.begin(), candidates.end(), [](const SPCandidate& a, const SPCandidate& b) {
            if (a.gain != b.gain)
                return a.gain > b.gain;
            return a.x != b.x ? a.x < b.x : a.y < b.y;
        });
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

        const unsigned firstNew = m_slots - 1;
        int accepted = 0;
        size_t tried = 0;
        for (const SPCandidate& c : candidates) {
            // Each trial scans every point: ask the poll now and then.
            if (++tried % 64 == 0 && !keepGoing())
                return;
            const int spare = int(m_slots) - 1;
            m_points[size_t(spare)] = {c.x, c.y};
            findNeighbour(spare, nb);
            if (nb[0].distance == 0)
                continue;
            m_touched.clear();
            const int gain = linearMST(spare, nb);
            if (gain < c.gain) {
                restore(saved);
                continue;
            }
            m_touched.clear();
            m_length -= gain;
            ++m_slots;
            reservePoint();
            saved = m_tree;
            ++accepted;
        }

        std::fill(m_degree.begin(), m_degree.end(), 0u);
        for (unsigned i = 1; i + 1 < m_slots; ++i) {
            ++m_degree[i];
            const int p = m_tree[i].parent;
            if (p >= 0)
                ++m_degree[size_t(p)];
        }
        for (unsigned i = m_slots - 1; i-- > m_numInput;) {
            if (m_degree[i] > 2)
                continue;
            m_points.erase(m_points.begin() + i);
            --m_slots;
            if (i >= firstNew)
                --accepted;
        }
        m_tree.resize(m_slots);
        m_degree.resize(m_slots);
        m_length = generateMST();
        saved = m_tree;
        if (accepted <= 0)
            break;
    }
}
