// The machine-wide single-instance marker on Linux: a lock (flock) on a file
// in a folder that only the updater's own account can write: root's
// /run/tamsa-update, any other account's /tmp/tamsa-update-UID. The kernel
// drops the lock when the last descriptor closes, so a process that dies in
// any way leaves no stale marker.
// Threat: another account taking the marker first to stop every update. It
// can neither create nor change that folder; a folder it planted (another
// owner, other rights, a link) is refused as other_account, never used.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace platform {
namespace {

// A file name stays well below NAME_MAX.
constexpr std::size_t FILE_NAME_ROOM = 200;
// A holder that lets go unlinks its file; a taker that locked the file just
// unlinked opens the name again, a few times at most.
constexpr int LOCK_ATTEMPTS = 5;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Letters, digits, "_", "." and "-" stay; every other byte is %XX, so that no
// two texts give the same name and none holds a "/".
void append_encoded(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' || byte == '-';
        if (plain) {
            out += c;
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", byte);
        out += hex;
    }
}

// The lock file's name for a marker name. A name too long is shortened to its
// head plus a hash of the whole name. TAMSA_INSTANCE_SCOPE, when set, makes a
// marker of its own, so that test runs on one machine never meet each other's
// updaters; a normal start has no scope.
std::string lock_file_name(const std::wstring& name) {
    std::string text = "marker-";
    append_encoded(text, wide_to_utf8(name));
    const char* scope = std::getenv("TAMSA_INSTANCE_SCOPE");
    if (scope != nullptr && scope[0] != 0) {
        text += '@';
        append_encoded(text, scope);
    }
    if (text.size() <= FILE_NAME_ROOM) return text;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
    text.resize(FILE_NAME_ROOM - 17);
    text += '#';
    text += hash;
    return text;
}

// The folder of the markers: root's in /run, where only root may create
// anything; any other account's in /tmp under its own uid.
struct marker_place {
    std::string parent;
    std::string folder;
};

marker_place place_for(uid_t account) {
    if (account == 0) return {"/run", "tamsa-update"};
    return {"/tmp", "tamsa-update-" + std::to_string(account)};
}

// root's, and writable by others only with the sticky bit, so that nobody
// else can rename or replace our folder in it.
bool safe_parent(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    const bool shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return S_ISDIR(info.st_mode) && info.st_uid == 0 && (!shared || (info.st_mode & S_ISVTX) != 0);
}

// A folder of this account that no other account may enter or change.
bool private_folder(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

struct outcome {
    single_instance::result result;
    int error;
};

constexpr outcome failure(int error) {
    return {single_instance::result::failed, error};
}

constexpr outcome not_ours(int error) {
    return {single_instance::result::other_account, error};
}

// Opens (making it when missing) the marker folder; its descriptor in folder.
outcome open_marker_folder(int& folder) {
    const marker_place place = place_for(::geteuid());
    const int parent = ::open(place.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return failure(errno);
    if (!safe_parent(parent)) {
        ::close(parent);  // result ignored: only read
        return not_ours(EPERM);
    }
    if (::mkdirat(parent, place.folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        ::close(parent);  // result ignored: only read
        return failure(error);
    }
    folder = ::openat(parent, place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(parent);  // result ignored: only read
    // A link, or a folder this account may not even open, is someone else's.
    if (folder < 0) return error == ENOTDIR || error == ELOOP || error == EACCES ? not_ours(error) : failure(error);
    if (private_folder(folder)) return {single_instance::result::created, 0};
    ::close(folder);  // result ignored: only read
    folder = -1;
    return not_ours(EPERM);
}

// True while name in folder is still the plain file locked through fd.
bool still_named(int folder, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return false;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Locks the file name in folder; its descriptor in fd.
outcome lock_file(int folder, const std::string& name, int& fd) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) return failure(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);  // result ignored: nothing was written
            fd = -1;
            if (error == EWOULDBLOCK) return {single_instance::result::already_exists, error};
            return failure(error);
        }
        if (still_named(folder, name, fd)) return {single_instance::result::created, 0};
        // The file a holder let go of and unlinked meanwhile: open the name again.
        ::close(fd);  // result ignored: nothing was written
        fd = -1;
    }
    return failure(EAGAIN);
}

}  // namespace

// The locked file and its folder. Letting go unlinks the file before the lock
// goes, so that the folder does not fill up; a taker that locks the unlinked
// file sees that its name is gone and opens the name again.
struct single_instance::state {
    int folder = -1;
    int fd = -1;
    std::string name;
    ~state() {
        // Results ignored: the lock goes with the descriptor either way, and a
        // file left behind is taken again by the next updater.
        (void)::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
        ::close(folder);
    }
};

single_instance::single_instance(const std::wstring& name) {
    int folder = -1;
    outcome got = open_marker_folder(folder);
    if (got.result != result::created) {
        result_ = got.result;
        error_ = got.error;
        return;
    }
    const std::string file = lock_file_name(name);
    int fd = -1;
    got = lock_file(folder, file, fd);
    result_ = got.result;
    error_ = got.error;
    if (got.result != result::created) {
        ::close(folder);  // result ignored: only read
        return;
    }
    state_ = std::make_unique<state>();
    state_->folder = folder;
    state_->fd = fd;
    state_->name = file;
}

single_instance::~single_instance() = default;

}  // namespace platform
