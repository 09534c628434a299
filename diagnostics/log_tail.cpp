/*
 * Reads the end of each role's log file and packs it as JSON for a report. The file size is taken
 * once, then the first bytes decide between two layouts: with an envelope line, the tail is cut
 * from what follows it; without one, from the whole file. Either way the bytes are made valid
 * UTF-8 before empty lines are dropped. The reading helpers throw on an error, and
 * _read_log_cipher turns that into empty text.
 */
#include "diagnostics/log_tail.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/utf8.h"
#include "diag/diag_pubkey.h"
#include "diag/log_paths.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// Longest first line taken for an envelope: an RSA key of 16384 bits seals
// to under 3,000 characters, so anything longer is not one.
constexpr std::size_t MAX_ENVELOPE_LINE = 65536;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Up to `length` bytes from `offset`; fewer when the file shrank meanwhile.
std::string read_at(std::FILE* f, std::uint64_t offset, std::uint64_t length) {
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) throw std::runtime_error("seek");
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t n = std::fread(out.data(), 1, out.size(), f);
    // A short read at the end of the file is accepted and the text cut to what arrived; only a
    // stream error throws.
    if (n < out.size() && std::ferror(f)) throw std::runtime_error("read");
    out.resize(n);
    return out;
}

// The last `limit` bytes from `start` to `end`, starting on a whole line.
std::string tail_of(std::FILE* f, std::uint64_t start, std::uint64_t end, std::uint64_t limit) {
    if (end <= start) return "";
    if (end - start <= limit) return read_at(f, start, end - start);
    // Text through the first line feed is dropped even when the cut falls on a line start. With
    // "aaa\nbbb\nccc\n", limits 6 and 8 both give "ccc\n"; a piece without a line feed gives
    // nothing.
    std::string data = read_at(f, end - limit, limit);
    auto nl = data.find('\n');
    return nl == std::string::npos ? "" : data.substr(nl + 1);
}

// Invalid UTF-8 bytes become U+FFFD, one per byte.
std::string utf8_replacing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        unsigned int cp;
        // Length 0 marks an invalid sequence. Moving on by a single byte lets decoding pick up at
        // the next valid character. Each replacement takes three bytes, so the result can be
        // longer than the input.
        std::size_t len = utf8_sequence_length(bytes, i, &cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Lines split at line feeds, empty ones dropped, joined by line feeds.
std::string nonempty_lines(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out.append(line);
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

bool is_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

std::string _read_log_cipher(const fs::path& path, std::uint64_t limit) {
    try {
        File f(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!f) return "";
        if (std::fseek(f.get(), 0, SEEK_END) != 0) return "";
        long end_pos = std::ftell(f.get());
        if (end_pos < 0) return "";
        auto size = static_cast<std::uint64_t>(end_pos);

        if (read_at(f.get(), 0, std::min<std::uint64_t>(size, ENV_MAGIC.size())) == ENV_MAGIC) {
            std::string head = read_at(f.get(), 0, std::min<std::uint64_t>(size, MAX_ENVELOPE_LINE));
            auto nl = head.find('\n');
            // Without a line feed, the text counts as an envelope only if the whole file fitted in
            // the read; the body then starts at the end of the file and the tail is empty. A
            // longer first line falls through to the plain rule below.
            if (nl != std::string::npos || size <= MAX_ENVELOPE_LINE) {
                std::string envelope = head.substr(0, nl);
                std::uint64_t body = nl == std::string::npos ? size : nl + 1;
                std::string entries = tail_of(f.get(), body, size, limit);
                return utf8_replacing(envelope) + "\n" + nonempty_lines(utf8_replacing(entries));
            }
        }
        return nonempty_lines(utf8_replacing(tail_of(f.get(), 0, size, limit)));
    } catch (...) {
        return "";
    }
}

nlohmann::json _collect_diag_logs(std::uint64_t limit, const fs::path& diag_dir) {
    nlohmann::json logs = nlohmann::json::array();
    for (const char* role : LOG_ROLES) {
        fs::path file = diag_dir / log_file_name(role);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        std::string cipher = _read_log_cipher(file, limit);
        // An envelope line is not blank, so a file holding only that line is still sent.
        if (is_blank(cipher)) continue;
        logs.push_back({{"role", role}, {"cipher", cipher}});
    }
    return logs;
}

}  // namespace lumvale
