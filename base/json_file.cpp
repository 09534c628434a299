#include "base/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

namespace lumvale {

std::string read_file_text(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_io_error("open", path.string(), errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw_io_error("read", path.string(), err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

nlohmann::json read_json_file(const std::filesystem::path& path) {
    std::string text = read_file_text(path);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw BadJson(path.string() + ": not valid JSON (" + e.what() + ")");
    }
}

std::string to_json_text(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

template <class Json>
static void write_json(const std::filesystem::path& path, const Json& value, int indent,
                       const AtomicWriteOptions& options) {
    std::string text = to_json_text(value, indent);
    if (indent >= 0) text += '\n';
    atomic_write(path, text, options);
}

void write_json_file(const std::filesystem::path& path, const nlohmann::json& value, int indent,
                     const AtomicWriteOptions& options) {
    write_json(path, value, indent, options);
}

void write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                     int indent, const AtomicWriteOptions& options) {
    write_json(path, value, indent, options);
}

}  // namespace lumvale
