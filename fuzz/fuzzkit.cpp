/*
 * Backs the fuzz targets with a temporary directory, file helpers, an input splitter and a failure
 * exit. The directory belongs to a function-local static, and the file helpers reach it through
 * InScratch, so whichever runs first also changes the current directory, the environment and the
 * console mode. Split and Fail don't touch it.
 */
#include "fuzzkit.h"

#include "platform/console.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fuzzkit {

namespace {

struct ScratchTree {
    std::string path;
    ScratchTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvxfuzz.XXXXXX").string();
        // mkdtemp fills in the X's inside tmpl's own buffer, so tmpl holds the real name
        // afterwards.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
        std::filesystem::current_path(path);
        setenv("KVX_DRIVE_C", path.c_str(), 1);
        plat::ConsoleInit(plat::ConsoleMode::Headless);
    }
    ~ScratchTree() {
        // Errors go to ec because a destructor must not throw.
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        // Owner rights are added to a directory before increment descends into it, so remove_all
        // can empty ones a target left locked.
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string& Scratch() {
    static ScratchTree tree;
    return tree.path;
}

std::string InScratch(const std::string& name) {
    return Scratch() + "/" + name;
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::filesystem::path p = InScratch(name);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string ReadFile(const std::string& name) {
    std::ifstream f(InScratch(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void RemoveFile(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(InScratch(name), ec);
}

std::vector<std::string> Split(const uint8_t* data, size_t size, const std::string& separator,
                               size_t maxParts) {
    std::string all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t from = 0;
    // With maxParts 2, "a|b|c" cut at "|" gives "a" and "b|c"; 0 or 1 gives the whole text.
    while (parts.size() + 1 < maxParts) {
        size_t at = all.find(separator, from);
        if (at == std::string::npos) break;
        parts.push_back(all.substr(from, at - from));
        from = at + separator.size();
    }
    // Runs even for empty input, so callers can rely on parts[0].
    parts.push_back(all.substr(from));
    return parts;
}

void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    // abort skips static destructors, so the scratch directory stays on disk.
    std::abort();
}

} // namespace fuzzkit
