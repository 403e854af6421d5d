// Files as DOS sees them in one folder of the host: DOS 8.3 names in any
// case, a program's 20 handles, and DOS's error codes for all that fails.
// Nothing outside the folder is ever reached: every name is one entry of
// it, opened relative to it, never through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

// DOS's error codes for file calls.
inline constexpr std::uint8_t bad_function = 1;
inline constexpr std::uint8_t file_not_found = 2;
inline constexpr std::uint8_t path_not_found = 3;
inline constexpr std::uint8_t too_many_open = 4;
inline constexpr std::uint8_t access_denied = 5;
inline constexpr std::uint8_t invalid_handle = 6;
inline constexpr std::uint8_t bad_access_code = 0x0C;
inline constexpr std::uint8_t no_more_files = 0x12;

// The attributes DOS reports.
inline constexpr std::uint8_t read_only = 0x01, volume = 0x08, directory = 0x10, archive = 0x20;

// A path as a program gives it, reduced to the name of a file in the
// folder, "NAME.EXT" uppercase. A drive other than C:, a folder in it or
// ".." is path_not_found; a character DOS refuses (or a wildcard, unless
// wild) is bad_name. A name or extension too long is cut, as DOS cuts it.
inline constexpr std::uint8_t bad_name = 0xFF;
std::uint8_t dos_name(const char* path, bool wild, char (&name)[13]);

// Whether the host's name is one DOS can spell, and how: uppercase.
bool host_dos_name(const char* host, char (&name)[13]);

// The 11 bytes of a name as a directory entry holds it, blank-padded, with
// * as ? to the end of its field; and whether a name matches such a
// pattern, as DOS matches them.
void pattern_of(const char* name, char (&pattern)[11]);
bool matches(const char (&pattern)[11], const char* name);

// A DOS date and time (as 57h and the DTA give them) of a host time.
void dos_stamp(long seconds, std::uint16_t& time, std::uint16_t& date);

// What a handle leads to.
enum class Device : std::uint8_t { closed, input, output, error, other, file };

class Files {
public:
    Files();
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // The folder the program's files are in; nullptr, or why it cannot be.
    const char* use_folder(const char* path);

    Device device(std::uint16_t handle) const { return handle < count ? handles_[handle].device : Device::closed; }

    // The calls, by their INT 21h functions. Each returns 0 or DOS's error.
    std::uint8_t create(const char* path, std::uint16_t attributes, std::uint16_t& handle); // 3Ch
    std::uint8_t open(const char* path, std::uint8_t mode, std::uint16_t& handle); // 3Dh
    std::uint8_t close(std::uint16_t handle); // 3Eh
    std::uint8_t read(std::uint16_t handle, std::uint8_t* to, std::uint16_t n, std::uint16_t& got); // 3Fh
    // CX = 0 cuts or extends the file to where the handle stands, as DOS does.
    std::uint8_t write(std::uint16_t handle, const std::uint8_t* from, std::uint16_t n, std::uint16_t& put); // 40h
    std::uint8_t remove(const char* path); // 41h
    std::uint8_t seek(std::uint16_t handle, std::uint8_t from, std::uint32_t offset, std::uint32_t& at); // 42h
    std::uint8_t attributes(const char* path, std::uint16_t& attributes); // 43h, get
    std::uint8_t rename(const char* from, const char* to); // 56h
    std::uint8_t stamp(std::uint16_t handle, std::uint16_t& time, std::uint16_t& date); // 57h, get
    // 4Eh and 4Fh, through the 43 bytes of the DTA, which hold where the
    // search stands, as DOS keeps it there.
    std::uint8_t find_first(const char* wanted, std::uint16_t attributes, std::uint8_t (&dta)[43]);
    std::uint8_t find_next(std::uint8_t (&dta)[43]);

    static constexpr unsigned count = 20;

private:
    struct Handle {
        Device device = Device::closed;
        bool reads = false, writes = false;
        int fd = -1;
        std::uint32_t at = 0;
    };
    // The host's entry for a DOS name: its name, its attributes, or
    // file_not_found.
    struct Entry {
        char host[13];
        char name[13];
        std::uint8_t attributes;
        std::uint32_t size;
        long modified;
    };
    std::uint8_t lookup(const char* name, Entry& entry) const;
    bool entry_of(int dir, const char* host, Entry& entry) const;
    std::uint8_t free_handle(std::uint16_t& handle) const;
    std::uint8_t take(int fd, bool reads, bool writes, std::uint16_t& handle);
    Handle* file(std::uint16_t handle);
    // The search from dta's state: the index-th match on.
    std::uint8_t find(std::uint8_t (&dta)[43]);

    int folder_ = -1;
    Handle handles_[count];
};

} // namespace nybble::dosrun
