#include "settings/ConfigFile.h"

#include <bit>
#include <cstdio>
#include <cstring>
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
    unsigned char chunk[64 * sizeof(ConfigPair)];
    size_t carried = 0; // bytes of an incomplete record at the start of chunk
    for (;;) {
        const size_t n = std::fread(chunk + carried, 1, sizeof chunk - carried, file.get());
        const size_t available = carried + n;
        const size_t records = available / sizeof(ConfigPair);
        if (records > 0) {
            const size_t start = read.size();
            read.resize(start + records);
            std::memcpy(read.data() + start, chunk, records * sizeof(ConfigPair));
        }
        carried = available - records * sizeof(ConfigPair);
        std::memmove(chunk, chunk + records * sizeof(ConfigPair), carried);
        if (n == 0) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        return false;
    }
    pairs = std::move(read);
    return true;
}

} // namespace vexlor::settings
