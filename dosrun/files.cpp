// DOS's file calls on one folder of the host. The folder is held open and
// every file reached through it by a name read from it, with O_NOFOLLOW:
// a symbolic link, a device or a FIFO is not a DOS file and is not seen,
// so no name a program gives leads out of the folder.
#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nybble::dosrun {

namespace {

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The characters of a DOS name besides letters and digits. Bytes above 7Fh
// are refused too: the host's names are in no DOS code page.
bool name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

bool wildcard(char c)
{
    return c == '?' || c == '*';
}

// The search's state in the DTA, as DOS keeps it: the drive, the pattern,
// the attributes asked for, and the index of the entry to go on from.
constexpr std::size_t dta_drive = 0x00, dta_pattern = 0x01, dta_asked = 0x0C, dta_index = 0x0D;
constexpr std::size_t dta_attributes = 0x15, dta_time = 0x16, dta_date = 0x18, dta_size = 0x1A, dta_name = 0x1E;
constexpr std::uint8_t drive_c = 3;

void put_word(std::uint8_t* at, std::uint16_t w)
{
    at[0] = static_cast<std::uint8_t>(w);
    at[1] = static_cast<std::uint8_t>(w >> 8);
}

} // namespace

std::uint8_t dos_name(const char* path, bool wild, char (&name)[13])
{
    if (path[0] != '\0' && path[1] == ':') {
        if (upper(path[0]) != 'C')
            return path_not_found;
        path += 2;
    }
    if (*path == '\\' || *path == '/')
        ++path;
    if (std::strpbrk(path, "\\/") || std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0)
        return path_not_found;
    if (*path == '\0')
        return file_not_found;
    const char* dot = std::strchr(path, '.');
    const char* stem_end = dot ? dot : path + std::strlen(path);
    const char* ext = dot ? dot + 1 : stem_end;
    if (stem_end == path)
        return bad_name;
    std::size_t n = 0;
    const auto field = [&](const char* from, const char* to, std::size_t width) {
        for (std::size_t i = 0; from + i < to; ++i) {
            const char c = from[i];
            if (!name_char(c) && !(wild && wildcard(c)))
                return false;
            if (i < width)
                name[n++] = upper(c);
        }
        return true;
    };
    if (!field(path, stem_end, 8))
        return bad_name;
    if (dot && *ext) {
        name[n++] = '.';
        if (!field(ext, ext + std::strlen(ext), 3))
            return bad_name;
    }
    name[n] = '\0';
    return 0;
}

bool host_dos_name(const char* host, char (&name)[13])
{
    const std::size_t length = std::strlen(host);
    const char* dot = std::strchr(host, '.');
    const std::size_t stem = dot ? static_cast<std::size_t>(dot - host) : length;
    const std::size_t ext = dot ? length - stem - 1 : 0;
    if (stem == 0 || stem > 8 || ext > 3 || (dot && ext == 0))
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (host + i == dot)
            name[i] = '.';
        else if (name_char(host[i]))
            name[i] = upper(host[i]);
        else
            return false;
    }
    name[length] = '\0';
    return true;
}

void pattern_of(const char* name, char (&pattern)[11])
{
    std::memset(pattern, ' ', sizeof pattern);
    const auto field = [](const char* from, char* to, std::size_t width) {
        for (std::size_t i = 0; i < width && *from && *from != '.'; ++from) {
            if (*from == '*') {
                std::memset(to + i, '?', width - i);
                break;
            }
            to[i++] = *from;
        }
    };
    field(name, pattern, 8);
    if (const char* dot = std::strchr(name, '.'))
        field(dot + 1, pattern + 8, 3);
}

bool matches(const char (&pattern)[11], const char* name)
{
    char of[11];
    pattern_of(name, of);
    for (std::size_t i = 0; i < sizeof of; ++i)
        if (pattern[i] != '?' && pattern[i] != of[i])
            return false;
    return true;
}

void dos_stamp(long seconds, std::uint16_t& time, std::uint16_t& date)
{
    const std::time_t t = seconds;
    std::tm tm{};
    localtime_r(&t, &tm);
    // DOS's dates run from 1980 to 2107.
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        tm = std::tm{};
        tm.tm_mday = 1;
        year = 1980;
    } else if (year > 2107) {
        tm = std::tm{};
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
        year = 2107;
    }
    time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

Files::Files()
{
    handles_[0] = {Device::input, true, false, 0, 0};
    handles_[1] = {Device::output, false, true, 1, 0};
    handles_[2] = {Device::error, false, true, 2, 0};
    handles_[3].device = Device::other; // AUX
    handles_[4].device = Device::other; // PRN
}

Files::~Files()
{
    for (Handle& h : handles_)
        if (h.device == Device::file)
            ::close(h.fd);
    if (folder_ >= 0)
        ::close(folder_);
}

const char* Files::use_folder(const char* path)
{
    // O_PATH: a folder the program may not list still runs its .COM files.
    const int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = fd;
    return nullptr;
}

bool Files::entry_of(int dir, const char* host, Entry& entry) const
{
    struct stat st;
    if (fstatat(dir, host, &st, AT_SYMLINK_NOFOLLOW) != 0 || !host_dos_name(host, entry.name))
        return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return false;
    std::snprintf(entry.host, sizeof entry.host, "%s", host);
    entry.attributes = S_ISDIR(st.st_mode) ? directory : archive;
    if ((st.st_mode & 0222) == 0)
        entry.attributes |= read_only;
    entry.size = S_ISDIR(st.st_mode) ? 0
        : st.st_size > 0xFFFFFFFF    ? 0xFFFFFFFF
                                     : static_cast<std::uint32_t>(st.st_size);
    entry.modified = st.st_mtim.tv_sec;
    return true;
}

namespace {

// The folder's entries, for a walk through them.
struct Listing {
    DIR* dir = nullptr;
    explicit Listing(int folder)
    {
        const int fd = folder < 0 ? -1 : openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !(dir = fdopendir(fd)))
            ::close(fd);
    }
    ~Listing()
    {
        if (dir)
            closedir(dir);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
};

} // namespace

std::uint8_t Files::lookup(const char* name, Entry& entry) const
{
    Listing l(folder_);
    if (!l.dir)
        return path_not_found;
    bool found = false;
    // Of names that differ only in case, the first by the host's order of
    // bytes, so that one name always means the same file.
    while (const dirent* d = readdir(l.dir)) {
        Entry e;
        if (std::strlen(d->d_name) >= sizeof e.host || !entry_of(dirfd(l.dir), d->d_name, e) ||
            std::strcmp(e.name, name) != 0)
            continue;
        if (!found || std::strcmp(e.host, entry.host) < 0)
            entry = e;
        found = true;
    }
    return found ? 0 : file_not_found;
}

std::uint8_t Files::free_handle(std::uint16_t& handle) const
{
    for (unsigned h = 0; h < count; ++h)
        if (handles_[h].device == Device::closed) {
            handle = static_cast<std::uint16_t>(h);
            return 0;
        }
    return too_many_open;
}

std::uint8_t Files::take(int fd, bool reads, bool writes, std::uint16_t& handle)
{
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE ? too_many_open : errno == ENOENT ? file_not_found : access_denied;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return access_denied;
    }
    handles_[handle] = {Device::file, reads, writes, fd, 0};
    return 0;
}

Files::Handle* Files::file(std::uint16_t handle)
{
    return handle < count && handles_[handle].device == Device::file ? &handles_[handle] : nullptr;
}

std::uint8_t Files::create(const char* path, std::uint16_t attributes, std::uint16_t& handle)
{
    char name[13];
    if (const std::uint8_t e = dos_name(path, false, name))
        return e == bad_name || e == file_not_found ? path_not_found : e;
    if (attributes & (volume | directory))
        return access_denied;
    if (const std::uint8_t e = free_handle(handle))
        return e;
    Entry entry;
    const std::uint8_t found = lookup(name, entry);
    if (found == path_not_found)
        return found;
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (found == 0) {
        if (entry.attributes & (directory | read_only))
            return access_denied;
        return take(openat(folder_, entry.host, flags | O_TRUNC), true, true, handle);
    }
    const mode_t mode = attributes & read_only ? 0444 : 0666;
    return take(openat(folder_, name, flags | O_CREAT | O_EXCL, mode), true, true, handle);
}

std::uint8_t Files::open(const char* path, std::uint8_t mode, std::uint16_t& handle)
{
    // The sharing and inheritance bits above the access code mean nothing
    // with one program.
    const unsigned access = mode & 7;
    if (access > 2)
        return bad_access_code;
    char name[13];
    if (const std::uint8_t e = dos_name(path, false, name))
        return e == bad_name ? file_not_found : e;
    if (const std::uint8_t e = free_handle(handle))
        return e;
    Entry entry;
    if (const std::uint8_t e = lookup(name, entry))
        return e;
    if (entry.attributes & directory)
        return access_denied;
    if (access != 0 && (entry.attributes & read_only))
        return access_denied;
    const int how = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    return take(openat(folder_, entry.host, how | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), access != 1,
        access != 0, handle);
}

std::uint8_t Files::close(std::uint16_t handle)
{
    if (handle >= count || handles_[handle].device == Device::closed)
        return invalid_handle;
    if (handles_[handle].device == Device::file)
        ::close(handles_[handle].fd);
    handles_[handle] = Handle{};
    return 0;
}

std::uint8_t Files::read(std::uint16_t handle, std::uint8_t* to, std::uint16_t n, std::uint16_t& got)
{
    Handle* h = file(handle);
    if (!h)
        return invalid_handle;
    if (!h->reads)
        return access_denied;
    std::size_t total = 0;
    while (total < n) {
        const ssize_t r = pread(h->fd, to + total, n - total, static_cast<off_t>(h->at) + static_cast<off_t>(total));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && total == 0)
            return access_denied;
        if (r <= 0)
            break;
        total += static_cast<std::size_t>(r);
    }
    h->at += static_cast<std::uint32_t>(total);
    got = static_cast<std::uint16_t>(total);
    return 0;
}

std::uint8_t Files::write(std::uint16_t handle, const std::uint8_t* from, std::uint16_t n, std::uint16_t& put)
{
    Handle* h = file(handle);
    if (!h)
        return invalid_handle;
    if (!h->writes)
        return access_denied;
    put = 0;
    if (n == 0)
        return ftruncate(h->fd, static_cast<off_t>(h->at)) == 0 ? 0 : access_denied;
    // Straight to the file, so that what is reported written is there
    // however the run ends. A full disk writes fewer, as on DOS.
    std::size_t total = 0;
    while (total < n) {
        const ssize_t w = pwrite(h->fd, from + total, n - total, static_cast<off_t>(h->at) + static_cast<off_t>(total));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && total == 0 && errno != ENOSPC && errno != EFBIG && errno != EDQUOT)
            return access_denied;
        if (w <= 0)
            break;
        total += static_cast<std::size_t>(w);
    }
    h->at += static_cast<std::uint32_t>(total);
    put = static_cast<std::uint16_t>(total);
    return 0;
}

std::uint8_t Files::seek(std::uint16_t handle, std::uint8_t from, std::uint32_t offset, std::uint32_t& at)
{
    if (handle >= count || handles_[handle].device == Device::closed)
        return invalid_handle;
    if (from > 2)
        return bad_function;
    Handle* h = file(handle);
    if (!h) { // a device stays where it is
        at = 0;
        return 0;
    }
    std::uint32_t base = 0;
    if (from == 1) {
        base = h->at;
    } else if (from == 2) {
        struct stat st;
        if (fstat(h->fd, &st) != 0)
            return access_denied;
        base = static_cast<std::uint32_t>(st.st_size);
    }
    // As on DOS the sum wraps: a place before the start is far past the end.
    h->at = base + offset;
    at = h->at;
    return 0;
}

std::uint8_t Files::remove(const char* path)
{
    char name[13];
    if (const std::uint8_t e = dos_name(path, false, name))
        return e == bad_name ? file_not_found : e;
    Entry entry;
    if (const std::uint8_t e = lookup(name, entry))
        return e;
    if (entry.attributes & (directory | read_only))
        return access_denied;
    return unlinkat(folder_, entry.host, 0) == 0 ? 0 : access_denied;
}

std::uint8_t Files::attributes(const char* path, std::uint16_t& attributes)
{
    char name[13];
    if (const std::uint8_t e = dos_name(path, false, name))
        return e == bad_name ? file_not_found : e;
    Entry entry;
    if (const std::uint8_t e = lookup(name, entry))
        return e;
    attributes = entry.attributes;
    return 0;
}

std::uint8_t Files::rename(const char* from, const char* to)
{
    char old_name[13], new_name[13];
    if (const std::uint8_t e = dos_name(from, false, old_name))
        return e == bad_name ? file_not_found : e;
    if (const std::uint8_t e = dos_name(to, false, new_name))
        return e == bad_name || e == file_not_found ? path_not_found : e;
    Entry entry, there;
    if (const std::uint8_t e = lookup(old_name, entry))
        return e;
    if (entry.attributes & directory)
        return access_denied;
    if (lookup(new_name, there) == 0)
        return access_denied;
    return renameat2(folder_, entry.host, folder_, new_name, RENAME_NOREPLACE) == 0 ? 0 : access_denied;
}

std::uint8_t Files::stamp(std::uint16_t handle, std::uint16_t& time, std::uint16_t& date)
{
    if (handle >= count || handles_[handle].device == Device::closed)
        return invalid_handle;
    const Handle* h = file(handle);
    struct stat st;
    if (!h) { // a device: now, as DOS gives it
        dos_stamp(static_cast<long>(std::time(nullptr)), time, date);
        return 0;
    }
    if (fstat(h->fd, &st) != 0)
        return access_denied;
    dos_stamp(st.st_mtim.tv_sec, time, date);
    return 0;
}

std::uint8_t Files::find_first(const char* wanted, std::uint16_t attributes, std::uint8_t (&dta)[43])
{
    char name[13];
    if (const std::uint8_t e = dos_name(wanted, true, name))
        return e == bad_name ? file_not_found : e;
    std::memset(dta, 0, sizeof dta);
    dta[dta_drive] = drive_c;
    char pattern[11];
    pattern_of(name, pattern);
    std::memcpy(dta + dta_pattern, pattern, sizeof pattern);
    dta[dta_asked] = static_cast<std::uint8_t>(attributes);
    return find(dta);
}

std::uint8_t Files::find_next(std::uint8_t (&dta)[43])
{
    if (dta[dta_drive] != drive_c)
        return no_more_files;
    return find(dta);
}

std::uint8_t Files::find(std::uint8_t (&dta)[43])
{
    char pattern[11];
    std::memcpy(pattern, dta + dta_pattern, sizeof pattern);
    const std::uint8_t asked = dta[dta_asked];
    const unsigned index = dta[dta_index] | dta[dta_index + 1] << 8;
    if (asked == volume) // only the volume's label, and the folder has none
        return no_more_files;
    // In the order of their DOS names, which a folder on the host does not
    // keep from one call to the next.
    std::vector<Entry> found;
    {
        Listing l(folder_);
        if (!l.dir)
            return path_not_found;
        while (const dirent* d = readdir(l.dir)) {
            Entry e;
            if (std::strlen(d->d_name) >= sizeof e.host || !entry_of(dirfd(l.dir), d->d_name, e) ||
                !matches(pattern, e.name))
                continue;
            // Plain files always; folders only when asked for.
            if ((e.attributes & directory) && !(asked & directory))
                continue;
            found.push_back(e);
        }
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        const int c = std::strcmp(a.name, b.name);
        return c != 0 ? c < 0 : std::strcmp(a.host, b.host) < 0;
    });
    // Of names that differ only in case, one.
    found.erase(std::unique(found.begin(), found.end(),
                    [](const Entry& a, const Entry& b) { return std::strcmp(a.name, b.name) == 0; }),
        found.end());
    if (index >= found.size())
        return no_more_files;
    const Entry& e = found[index];
    put_word(dta + dta_index, static_cast<std::uint16_t>(index + 1));
    dta[dta_attributes] = e.attributes;
    std::uint16_t time, date;
    dos_stamp(e.modified, time, date);
    put_word(dta + dta_time, time);
    put_word(dta + dta_date, date);
    put_word(dta + dta_size, static_cast<std::uint16_t>(e.size));
    put_word(dta + dta_size + 2, static_cast<std::uint16_t>(e.size >> 16));
    std::memset(dta + dta_name, 0, 13);
    std::memcpy(dta + dta_name, e.name, std::strlen(e.name));
    return 0;
}

} // namespace nybble::dosrun
