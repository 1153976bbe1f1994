#include "platform/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/Signals.h"

namespace tambrelo {
namespace {

// What the hidden name adds to the output's name: a leading dot, then
// ".tambrelo-" and six random characters behind it.
constexpr std::string_view temporaryMark = ".tambrelo-";
constexpr std::size_t randomLength = 6;
constexpr std::size_t addedLength = 1 + temporaryMark.size() + randomLength;
// Names tried before the folder is taken to be unable to hold one more.
constexpr int temporaryAttempts = 100;
// As many links as the system follows in one path.
constexpr int maxLinkHops = 40;

int lastError() { return errno != 0 ? errno : EIO; }

// Everything up to and including the last slash; empty for a bare name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderForCalls(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

// The end of a chain of symbolic links from path; the last one need not
// exist (a dangling link names the file to make). A loop is ELOOP. Links
// in the folders on the way are left to the system: a rename resolves them
// as an open does.
bool followLinks(const std::string& path, std::string& end, int& error) {
    std::string current = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            end = current;
            return true;
        }
        std::vector<char> content(PATH_MAX);
        const ssize_t length = readlink(current.c_str(), content.data(), content.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= content.size()) {
            end = current;  // the open that follows tells what is wrong
            return true;
        }
        std::string link(content.data(), static_cast<std::size_t>(length));
        current = link.front() == '/' ? link : folderOf(current) + link;
    }
    error = ELOOP;
    return false;
}

// Random enough that two runs rarely try the same name; O_EXCL makes sure
// they never share one.
// The jobs of a batch make hidden files at once: each draw takes its own
// step of the one sequence.
std::uint64_t randomSeed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
           (static_cast<std::uint64_t>(getpid()) << 20) ^ 0x9E3779B97F4A7C15u;
}

char randomCharacter() {
    static std::atomic<std::uint64_t> state{randomSeed()};
    std::uint64_t mixed = state.fetch_add(0x9E3779B97F4A7C15u) + 0x9E3779B97F4A7C15u;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return alphabet[mixed % (sizeof alphabet - 1)];
}

// The output's name cut so that the hidden name fits in nameMax bytes,
// never inside a UTF-8 character.
std::string shortenedName(const std::string& name, long nameMax) {
    const std::size_t room =
        nameMax > static_cast<long>(addedLength) ? static_cast<std::size_t>(nameMax) - addedLength : 0;
    if (name.size() <= room) return name;
    std::size_t keep = room;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0u) == 0x80u) --keep;
    return name.substr(0, keep);
}

// A rename can take the place of the file only where target names the
// file that was opened (a link that cannot be read, or one that changed,
// may not), where the folder lets it: not over a file mounted there, and in
// a sticky folder only for the file's or the folder's owner.
bool renameCanReplace(const std::string& target, const struct stat& file) {
    struct stat named {};
    if (stat(target.c_str(), &named) != 0 || named.st_dev != file.st_dev || named.st_ino != file.st_ino) return false;
    struct stat folder {};
    if (stat(folderForCalls(folderOf(target)).c_str(), &folder) != 0) return false;
    if (folder.st_dev != file.st_dev) return false;
    const uid_t self = geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && self != 0 && file.st_uid != self && folder.st_uid != self) return false;
    return true;
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

OutputOpen OutputFile::open(const char* path, const FileIdentity& input, OpenRefusal& refusal, StopSignals signals,
                            InputAsOutput asOutput) {
    abandon();
    replacesInput_ = asOutput == InputAsOutput::ReplaceByRename;
    refusal.error = 0;
    replacesExisting_ = false;
    if (!followLinks(path, target_, refusal.error)) return OutputOpen::Failed;
    // An open may wait on the file (a device, a remote file system); a stop
    // signal ends that wait instead of restarting it.
    const bool stops = signals == StopSignals::EndTheOpen;
    std::optional<SignalsInterruptCalls> interruptible;
    if (stops) interruptible.emplace();
    const auto interrupted = [stops](int error) { return stops && error == EINTR && pendingStopSignal() != 0; };
    if (stops && pendingStopSignal() != 0) return OutputOpen::Interrupted;
    // The path itself, so the system follows its links (the magic ones of
    // /proc too); O_NONBLOCK only so that opening a FIFO cannot wait for a
    // reader.
    const int existing = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    if (existing >= 0) {
        if (stops && pendingStopSignal() != 0) {
            close(existing);
            return OutputOpen::Interrupted;
        }
        return openOpened(existing, input, true, refusal);
    }
    if (interrupted(openError)) return OutputOpen::Interrupted;
    if (openError != ENOENT) {
        refusal.error = openError != 0 ? openError : EIO;
        return OutputOpen::Failed;
    }
    const int fresh = createTemporary(nullptr);
    if (fresh >= 0) return takeStream(fresh, Way::Temporary, refusal);
    if (interrupted(errno)) return OutputOpen::Interrupted;
    // A folder that holds no hidden file may still let the output itself be
    // made; if not, the reason is the output's own.
    const int made = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (made < 0) {
        if (interrupted(errno)) return OutputOpen::Interrupted;
        refusal.error = lastError();
        return OutputOpen::Failed;
    }
    return openOpened(made, input, false, refusal);
}

OutputOpen OutputFile::openOpened(int fd, const FileIdentity& input, bool mayReplace, OpenRefusal& refusal) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        refusal.error = lastError();
        close(fd);
        return OutputOpen::Failed;
    }
    if (FileIdentity{info.st_dev, info.st_ino} == input) return replaceInput(fd, info, mayReplace, refusal);
    if (S_ISCHR(info.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            refusal.error = lastError();
            close(fd);
            return OutputOpen::Failed;
        }
        return takeStream(fd, Way::Direct, refusal);
    }
    if (!S_ISREG(info.st_mode)) {
        refusal.error = 0;  // a kind of file that takes no WAV
        close(fd);
        return OutputOpen::Failed;
    }
    if (mayReplace && info.st_nlink == 1 && renameCanReplace(target_, info)) {
        const int hidden = createTemporary(&info);
        if (hidden >= 0) {
            close(fd);
            replacesExisting_ = true;
            return takeStream(hidden, Way::Temporary, refusal);
        }
    }
    // An empty file is left alone: ext4 treats a truncation to 0 as the
    // start of a rewrite and then writes the whole new file back to the disk
    // at its close, which would make the run wait for the disk.
    if (info.st_size != 0 && ftruncate(fd, 0) != 0) {
        refusal.error = lastError();
        close(fd);
        return OutputOpen::Failed;
    }
    return takeStream(fd, Way::InPlace, refusal);
}

// The input may only be replaced by the hidden file renamed over it: in
// place it would be emptied while it is read, so where no rename can take
// its place it is refused as the input.
OutputOpen OutputFile::replaceInput(int fd, const struct ::stat& info, bool mayReplace, OpenRefusal& refusal) {
    if (!replacesInput_ || !mayReplace || info.st_nlink != 1 || !renameCanReplace(target_, info)) {
        close(fd);
        return OutputOpen::SameAsInput;
    }
    const int hidden = createTemporary(&info);
    const int error = errno;
    close(fd);
    if (hidden < 0) {
        refusal.error = error != 0 ? error : EIO;
        return OutputOpen::Failed;
    }
    replacesExisting_ = true;
    return takeStream(hidden, Way::Temporary, refusal);
}

int OutputFile::createTemporary(const struct ::stat* old) {
    const std::string folder = folderOf(target_);
    const long nameMax = pathconf(folderForCalls(folder).c_str(), _PC_NAME_MAX);
    const std::string shortName = shortenedName(target_.substr(folder.size()), nameMax > 0 ? nameMax : NAME_MAX);
    const std::string stem = folder + "." + shortName + std::string(temporaryMark);
    int fd = -1;
    for (int attempt = 0; attempt < temporaryAttempts && fd < 0; ++attempt) {
        std::string name = stem;
        for (std::size_t i = 0; i < randomLength; ++i) name += randomCharacter();
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = name;
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    if (fd < 0 || old == nullptr) return fd;
    // The owner first: a change of owner clears the set-user-ID and
    // set-group-ID bits that the mode then puts back. Either step may be
    // refused to the process; the file is still good.
    struct stat made {};
    if (fstat(fd, &made) == 0 && (made.st_uid != old->st_uid || made.st_gid != old->st_gid)) {
        if (fchown(fd, old->st_uid, old->st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    }
    (void)fchmod(fd, old->st_mode & 07777);
    return fd;
}

OutputOpen OutputFile::takeStream(int fd, Way way, OpenRefusal& refusal) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        refusal.error = lastError();
        close(fd);
        if (way == Way::Temporary) unlink(temporary_.c_str());
        temporary_.clear();
        return OutputOpen::Failed;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    stream_ = file;
    way_ = way;
    return OutputOpen::Opened;
}

namespace {

// Gives back the blocks set aside past the file's end. A file whose release
// fails holds all its bytes still, only more blocks than it needs, so the
// run goes on as if it had succeeded.
void releaseBeyondEnd(int fd) {
    struct ::stat status {};
    if (fstat(fd, &status) == 0) (void)ftruncate(fd, status.st_size);
}

}  // namespace

void OutputFile::reserve(std::uint64_t bytes) {
    if (stream_ == nullptr || way_ == Way::Direct || bytes == 0 ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return;
    }
    const int fd = fileno(stream_);
    reserved_ = true;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return;
    // Refused, or the disk has less room: what a call stopped short set
    // aside goes back, and the output is written as it would be without.
    releaseBeyondEnd(fd);
    reserved_ = false;
}

IoFault OutputFile::commit() {
    if (stream_ == nullptr) return {};
    std::FILE* file = stream_;
    stream_ = nullptr;
    if (reserved_) releaseBeyondEnd(fileno(file));
    reserved_ = false;
    IoFault fault = closeFile(file);
    if (way_ != Way::Temporary) return fault;
    errno = 0;
    if (!fault && std::rename(temporary_.c_str(), target_.c_str()) != 0) fault = {IoStep::Rename, lastError()};
    if (fault) unlink(temporary_.c_str());
    temporary_.clear();
    return fault;
}

void OutputFile::abandon() {
    if (stream_ == nullptr) return;
    if (way_ == Way::InPlace) (void)ftruncate(fileno(stream_), 0);
    std::fclose(stream_);
    stream_ = nullptr;
    if (way_ == Way::Temporary) unlink(temporary_.c_str());
    temporary_.clear();
}

bool followFinalLinks(const std::string& path, std::string& end, int& error) { return followLinks(path, end, error); }

}  // namespace tambrelo
