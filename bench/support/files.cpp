// A run's working directory and whole-file helpers.
#include "files.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Gives a run a private folder, plus small helpers to write and check files. The constructor has
// mkdtemp fill in the unique part of the name and leaves m_path empty when that fails, which
// valid() reports and which leaves the destructor nothing to remove.
TempDir::TempDir(const std::string &prefix, const std::string &parent)
{
    std::string base = parent;
    if (base.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    ::mkdir(base.c_str(), 0755); // a --keep folder may not exist yet
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()))
        m_path = name.data();
}

TempDir::~TempDir()
{
    if (m_path.empty() || m_keep)
        return;
    ::nftw(
        m_path.c_str(),
        [](const char *path, const struct stat *, int type, struct FTW *) {
            // FTW_DEPTH visits a folder after its contents, as FTW_DP, so rmdir finds it empty.
            // FTW_PHYS reports links themselves, so unlink removes a link and leaves its target
            // alone.
            return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
        },
        16, FTW_DEPTH | FTW_PHYS);
}

bool writeFile(const std::string &path, const std::string &content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return ::close(fd) == 0 && done == content.size();
}

bool fileExists(const std::string &path)
{
    // lstat looks at a link itself, so a dangling link counts as existing, while fileSize follows
    // it and gives -1.
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

int64_t fileSize(const std::string &path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

} // namespace bench
