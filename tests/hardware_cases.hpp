// The cases captured from a real 8086 in tests/8086: gzip'd JSON, one file
// per opcode (XX.json.gz) or per opcode and ModRM reg (XX.R.json.gz).
#pragma once

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace hardware_cases {

// Failures say "what: why", to go behind the program's name.
inline std::runtime_error error(const std::filesystem::path& what, const std::string& why)
{
    return std::runtime_error(what.string() + ": " + why);
}

inline nlohmann::json read(const std::filesystem::path& path)
{
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in)
        throw error(path, std::strerror(errno));
    std::string text;
    char chunk[1 << 16];
    int n = 0;
    while ((n = gzread(in, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    int code = 0;
    const std::string why = gzerror(in, &code);
    gzclose(in);
    if (n < 0 || code < 0)
        throw error(path, why);
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded())
        throw error(path, "not valid JSON");
    return j;
}

// The case files in dir, in order of their names.
inline std::vector<std::filesystem::path> files(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 8 && name.ends_with(".json.gz"))
            found.push_back(e.path());
    }
    if (ec)
        throw error(dir, ec.message());
    if (found.empty())
        throw error(dir, "no *.json.gz cases");
    std::sort(found.begin(), found.end());
    return found;
}

// The entry of metadata.json for a file named XX.json.gz or XX.R.json.gz:
// the opcode's, or its reg's where the file is of one reg and the opcode
// has one entry per reg.
inline const nlohmann::json& entry(const nlohmann::json& meta, const std::string& file)
{
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& ops = meta.at("opcodes");
    const std::string opcode = file.substr(0, 2);
    if (!ops.contains(opcode))
        return none;
    const nlohmann::json& op = ops[opcode];
    if (file.size() > 3 && file[2] == '.' && file[3] != 'j') {
        const std::string reg(1, file[3]);
        if (op.contains("reg") && op["reg"].contains(reg))
            return op["reg"][reg];
    }
    return op;
}

} // namespace hardware_cases
