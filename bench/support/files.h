// Files and folders of a run: a working directory of its own (removed
// afterwards unless it is to be kept), and small whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

class TempDir
{
public:
    // A new folder "<prefix>-XXXXXX" under `parent` (empty: $TMPDIR or /tmp).
    explicit TempDir(const std::string &prefix, const std::string &parent = {});
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // Leave the folder and what it holds in place.
    void keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};

[[nodiscard]] bool writeFile(const std::string &path, const std::string &content);
bool fileExists(const std::string &path);
int64_t fileSize(const std::string &path); // -1 when absent

} // namespace bench
