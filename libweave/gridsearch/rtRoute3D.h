#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One maze route of the detail router on the routing lattice.
class rtRoute3D {
public:
    // The per-node working state of one path search. Its arrays are never
    // allocated per search: a new workspace takes over the thread's spare
    // one (or, while spares are kept, the largest pooled one), and a dying
    // workspace becomes the thread's spare when it is the larger. A search
    // sizes the arrays only when the node count changes and otherwise puts
    // back exactly the entries its touched lists name. Movable, not copyable;
    // one thread at a time.
    class Workspace {
    public:
        std::vector<double> m_cost;
        std::vector<int> m_predecessor;
        std::vector<uint8_t> m_state;
        std::vector<int8_t> m_variant;
        std::vector<float> m_boxCost;
        std::vector<float> m_boxPadCost;
        std::vector<uint8_t> m_softMark;
        std::vector<uint8_t> m_guideClass;
        std::vector<size_t> m_touched;
        std::vector<size_t> m_boxTouched;
        std::vector<size_t> m_guideTouched;
        // The own-node mark buffer lent to routes over a shared lattice.
        std::vector<uint8_t> m_own;

        Workspace();
        Workspace(Workspace&& other) noexcept;
        Workspace& operator=(Workspace&& other) noexcept;
        Workspace(const Workspace&) = delete;
        Workspace& operator=(const Workspace&) = delete;
        ~Workspace();

        // Unless spares are kept: frees the pooled workspaces and own-mark
        // buffers, and the calling thread's spare workspace and buffer.
        static void dropSpare();
    };

    // Gives buffer the thread's spare own-mark buffer when that one is larger
    // (contents come along; the caller clears what it needs).
    static void takeOwnSpare(std::vector<uint8_t>& buffer);
    // Offers buffer to the thread's spare: the two exchange storage when
    // buffer is the larger, so that the smaller one dies with the caller.
    static void giveOwnSpare(std::vector<uint8_t>& buffer);
};
