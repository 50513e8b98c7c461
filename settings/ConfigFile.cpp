/*
 * Reads a configuration file in blocks of up to 64 records into a local list and hands that list
 * to the caller only once reading has ended without an error.
 */
#include "settings/ConfigFile.h"

#include <bit>
#include <cstdio>
#include <iterator>
#include <memory>

namespace vexlor::settings {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool ReadConfigFile(const char* path, std::vector<ConfigPair>& pairs) {
    if (path == nullptr) {
        return false;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (file == nullptr) {
        return false;
    }
    static_assert(std::endian::native == std::endian::little, "records are little-endian");
    std::vector<ConfigPair> read;
    // fread counts whole records only: a shorter tail is read and dropped.
    ConfigPair chunk[64];
    size_t n = 0;
    while ((n = std::fread(chunk, sizeof(ConfigPair), std::size(chunk), file.get())) > 0) {
        read.insert(read.end(), chunk, chunk + n);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells the two
    // apart.
    if (std::ferror(file.get()) != 0) {
        return false;
    }
    pairs = std::move(read);
    return true;
}

} // namespace vexlor::settings
