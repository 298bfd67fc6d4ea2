#pragma once

// The fuzz input as a file the readers can open by name: an anonymous
// in-memory file, reached through /proc/self/fd, closed when this goes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class fuzzMemFile {
public:
    fuzzMemFile(const char* name, const uint8_t* data, size_t size) : m_fd(memfd_create(name, 0))
    {
        if (m_fd < 0)
            return;
        size_t done = 0;
        while (done < size) {
            ssize_t n = write(m_fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~fuzzMemFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    fuzzMemFile(const fuzzMemFile&) = delete;
    fuzzMemFile& operator=(const fuzzMemFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};
