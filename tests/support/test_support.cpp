#include "test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tessaloom::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    m_path = std::filesystem::temp_directory_path() /
             ("tessaloom-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
              std::to_string(counter++));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

void WriteBytes(const std::filesystem::path& path, const protocol::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

protocol::Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return protocol::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

protocol::PatchBody MakeBody(const std::string& name, int seed) {
    protocol::PatchBody body{};
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = i < name.size() ? static_cast<protocol::Byte>(name[i]) : protocol::Byte{' '};
    for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i)
        body[i] = static_cast<protocol::Byte>((i * 7 + static_cast<std::size_t>(seed) * 13) % 128);
    return body;
}

protocol::Bytes MakeDump(const std::vector<protocol::PatchBody>& bodies,
                         protocol::DeviceByte device) {
    protocol::Bytes out;
    for (std::size_t p = 0; p < bodies.size(); ++p) {
        const auto record = protocol::BuildPatchRecord(device, static_cast<int>(p % 64), bodies[p]);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

protocol::Bytes MakeNamedDump(int count) {
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < count; ++i)
        bodies.push_back(MakeBody("PATCH " + std::to_string(i + 1), i));
    return MakeDump(bodies);
}

} // namespace tessaloom::test
