/*
 * Puts relative paths into canonical form, decides which of them are ignored, acceptable or inside
 * given folders, hashes contents with SHA-256, and makes names for download temporaries and
 * conflict copies. A path is ignored as soon as one of its segments is, and is_ignored in turn
 * relies on the test for temporary names. Most path functions take their input as it comes;
 * top_folder normalises it first. Hashing reports failure by IoError, and its context and block
 * buffer are kept per thread and set up anew for each file.
 */
#include "engine/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "engine/read_ahead.h"

namespace lumvale {

namespace {

// Lets the per-thread unique_ptr free the context when its thread ends.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

namespace {

// The digest implementation, fetched once: an implicit fetch on every call
// costs more than hashing a small file.
// From this size on a file is read one block ahead on a second thread; below
// it the thread would cost more than the overlap saves.
constexpr off_t READ_AHEAD_FROM = 8 * static_cast<off_t>(CHUNK);

const EVP_MD* sha256_md() {
    // A function-local static is initialised once even when several threads hash first at the same
    // moment. The fetched object is kept for the life of the process.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md ? md : EVP_sha256();
}

}  // namespace

std::string sha256_file(const std::filesystem::path& path) { return sha256_file_digest(path).hex(); }

Sha256Digest sha256_file_digest(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_io_error("open", path.string(), errno);
    // One context and one block per thread, reused: hashing never holds a
    // whole file, and many small files do not pay for allocations.
    thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[CHUNK]);
    // Initialising also resets the reused context, so a file that failed halfway leaves nothing
    // behind in the next digest.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) != 1) {
        ::close(fd);
        throw IoError("sha256: cannot set up the digest");
    }
    ssize_t n = 0;
    struct stat st {};
    // The size only chooses the way of reading: 8388608 bytes take the read-ahead branch, 8388607
    // the plain loop, and so does a file whose fstat fails. The reader lives inside this block so
    // that it is gone before the descriptor it reads from is closed below.
    if (::fstat(fd, &st) == 0 && st.st_size >= READ_AHEAD_FROM) {
        // A large file: the next block is read while this one is hashed.
        ReadAhead blocks(fd, CHUNK);
        const unsigned char* data = nullptr;
        while ((n = blocks.next(&data)) > 0) EVP_DigestUpdate(ctx.get(), data, static_cast<std::size_t>(n));
    } else {
        // A file of 2 * CHUNK + 17 bytes comes as two full blocks and one of 17, which ends the
        // loop. One that is an exact multiple of CHUNK needs a further read that returns 0.
        while ((n = read_full(fd, buf.get(), CHUNK)) > 0) {
            EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < CHUNK) break;  // a short block ends the file
        }
    }
    // From either loop a negative n is an errno with its sign turned: -5 is thrown as error 5.
    if (n < 0) {
        ::close(fd);
        throw_io_error("read", path.string(), static_cast<int>(-n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // from_bytes gets a bare pointer without a length, so the digest's size has to be checked
    // before the call.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != Sha256Digest::SIZE) {
        throw IoError("sha256: cannot finish the digest");
    }
    return Sha256Digest::from_bytes(digest);
}

std::string sha256_hex(std::string_view data) { return sha256_digest_of(data).hex(); }

Sha256Digest sha256_digest_of(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != Sha256Digest::SIZE) {
        throw IoError("sha256: cannot compute the digest");
    }
    return Sha256Digest::from_bytes(digest);
}

std::string to_nfc(std::string_view text) {
    // Pure ASCII is already NFC; skip the library call on the hot path.
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(text);
    utf8proc_uint8_t* out = nullptr;
    // The length is passed explicitly, so a NUL inside the text does not end it. The result is a
    // malloc'ed buffer that must go back through std::free; on failure there is none to free.
    // "Cafe" plus a combining acute goes in as 6 bytes and comes out as 5.
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                      static_cast<utf8proc_ssize_t>(text.size()), &out,
                                      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return std::string(text);
    std::string result(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

std::string normalize_relpath(std::string_view relpath) {
    std::string s(relpath);
    for (auto& c : s) {
        if (c == '\\') c = '/';
    }
    // Only the ends are trimmed: "/a//b/" becomes "a//b", whose empty segment path_is_safe
    // refuses. Text of nothing but slashes, or no text, has no such position and gives "".
    std::size_t b = s.find_first_not_of('/');
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of('/');
    return to_nfc(std::string_view(s).substr(b, e - b + 1));
}

bool is_ignored(std::string_view name) {
    // Needed for the older form of temporary name: it has no ending, so no suffix rule below would
    // catch it.
    if (is_download_temp_name(name)) return true;
    for (auto n : IGNORE_NAMES) {
        if (name == n) return true;
    }
    for (auto p : IGNORE_PREFIXES) {
        if (starts_with(name, p)) return true;
    }
    // Compared in place: every path of a large manifest passes through here.
    for (auto s : IGNORE_SUFFIXES) {
        if (name.size() < s.size()) continue;
        std::string_view tail = name.substr(name.size() - s.size());
        bool same = true;
        for (std::size_t i = 0; i < s.size() && same; ++i) {
            char c = tail[i];
            // Only the name is folded, and only A to Z, so entries of IGNORE_SUFFIXES must be
            // written in lower case or they would never match.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == s[i];
        }
        if (same) return true;
    }
    return false;
}

namespace {

constexpr std::size_t DOWNLOAD_TEMP_RANDOM = 12;
constexpr std::string_view DOWNLOAD_TEMP_ENDING = ".partial";
// Earlier versions named their temporaries prefix + 8 random characters, no
// ending; one may be left over from a crash before an upgrade.
constexpr std::size_t OLD_DOWNLOAD_TEMP_RANDOM = 8;

// True for an empty text as well, so callers check the length first.
bool random_part(std::string_view s) {
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

std::string download_temp_name() {
    return std::string(DOWNLOAD_TEMP_PREFIX) + random_suffix(DOWNLOAD_TEMP_RANDOM) + std::string(DOWNLOAD_TEMP_ENDING);
}

bool is_download_temp_name(std::string_view name) {
    if (!starts_with(name, DOWNLOAD_TEMP_PREFIX)) return false;
    std::string_view rest = name.substr(DOWNLOAD_TEMP_PREFIX.size());
    // The length left after the prefix tells the two forms apart: 8 for the older one, 12 + 8 = 20
    // for the present one.
    if (rest.size() == OLD_DOWNLOAD_TEMP_RANDOM) return random_part(rest);
    return rest.size() == DOWNLOAD_TEMP_RANDOM + DOWNLOAD_TEMP_ENDING.size() && ends_with(rest, DOWNLOAD_TEMP_ENDING) &&
           random_part(rest.substr(0, DOWNLOAD_TEMP_RANDOM));
}

bool path_within_any(std::string_view path, const std::vector<std::string>& folders) {
    for (const auto& f : folders) {
        // An empty entry would otherwise match the empty path and every path that starts with "/".
        if (f.empty()) continue;
        if (path == f) return true;
        // The character after the folder must be "/": "Docs2/x.txt" begins with "Docs" but has "2"
        // there.
        if (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/') return true;
    }
    return false;
}

bool path_within_any(std::string_view path, const PathSet& folders) {
    if (folders.empty()) return false;
    // Asks for each parent in turn: for "a/b/c" first "a", then "a/b", and the whole path after
    // the loop. PathSet's transparent comparison lets the pieces be looked up without building
    // strings.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        if (folders.find(path.substr(0, slash)) != folders.end()) return true;
    }
    return folders.find(path) != folders.end();
}

bool path_is_safe(std::string_view relpath) {
    if (relpath.empty() || relpath.front() == '/' || relpath.front() == '\\') return false;
    // ":" would name a drive or a stream; a NUL would cut the name short at
    // the system call and so point at another file.
    if (relpath.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relpath.find_first_of("/\\", start);
        std::string_view seg =
            relpath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A trailing separator leaves an empty last segment, so "a/" is refused here too. "..." is
        // an ordinary name and passes.
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string top_folder(std::string_view relpath) {
    std::string n = normalize_relpath(relpath);
    std::size_t slash = n.find('/');
    return slash == std::string::npos ? std::string() : n.substr(0, slash);
}

bool path_is_ignored(std::string_view relpath) {
    std::size_t start = 0;
    // `start` may equal the size, after a trailing "/" or for an empty path; substr then yields an
    // empty segment, which is skipped.
    while (start <= relpath.size()) {
        std::size_t end = relpath.find('/', start);
        std::string_view seg =
            relpath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!seg.empty() && is_ignored(seg)) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

std::string conflict_name(std::string_view relpath, std::string_view label, double local_time, int counter) {
    std::size_t slash = relpath.rfind('/');
    std::size_t seg_start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view seg = relpath.substr(seg_start);
    std::size_t dot = seg.rfind('.');
    bool dots_only = seg.find_first_not_of('.') == std::string_view::npos;
    std::size_t ext_at = relpath.size();
    // The ending is looked for in the last segment only, so the dot in "a.b/noext" does not count.
    // A leading dot (".profile") and a name of dots alone ("...") start no ending either. For
    // "a/b.tar.gz" seg_start is 2 and dot is 5, so the text goes in at 7, before ".gz".
    if (dot != std::string_view::npos && dot != 0 && !dots_only) ext_at = seg_start + dot;

    // The cast drops the fraction, so copies made within one second get the same stamp and need
    // different counters.
    std::time_t t = static_cast<std::time_t>(local_time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &tm);

    std::string out(relpath.substr(0, ext_at));
    out += " (";
    out += label;
    out += ' ';
    out += stamp;
    if (counter > 1) out += " " + std::to_string(counter);
    out += ')';
    out += relpath.substr(ext_at);
    return out;
}

std::string conflict_name(std::string_view relpath, std::string_view label) {
    using namespace std::chrono;
    double now = duration<double>(system_clock::now().time_since_epoch()).count();
    return conflict_name(relpath, label, now);
}

}  // namespace lumvale
