/*
 * Takes logind's sleep lock by speaking the D-Bus wire protocol directly over a private Unix
 * socket. Inhibit() creates a BusSocket with one absolute deadline, connects, authenticates,
 * agrees on descriptor passing, then sends Hello and Inhibit together and reads messages until the
 * reply to Inhibit, whose descriptor becomes the lock. LogindInhibitor::Take() turns that ending
 * into true or false and prints the no-answer text at most once per object; Release() closes the
 * descriptor, which gives the lock back.
 */
#include "platform/logind/logind_inhibitor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/logind/dbus_wire.h"
#include "platform/window_services.h"

const char* const kSleepLockNoAnswer =
    "The system did not answer the request to keep it awake; the update goes on without it.";

namespace {

// Used when $DBUS_SYSTEM_BUS_ADDRESS is unset or empty.
constexpr const char* kDefaultAddress = "unix:path=/run/dbus/system_bus_socket";
constexpr const char* kWhat = "sleep:shutdown:idle";
constexpr const char* kMode = "block";

// kNoAnswer only when a wait ran into the deadline; any other failure, including no bus at all, is
// kRefused.
enum class Ending { kTaken, kRefused, kNoAnswer };

// Monotonic clock, so a change of the wall clock cannot move the deadline.
uint64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// One socket to the system bus, every wait on it bounded by one deadline.
class BusSocket {
  public:
    explicit BusSocket(uint64_t deadlineMs) : deadline_(deadlineMs) {}
    // Also closes descriptors that arrived but were never handed out by TakeFd().
    ~BusSocket() {
        if (fd_ >= 0) close(fd_);
        for (int fd : fds_) close(fd);
    }

    // The first "unix:path=" or "unix:abstract=" address of $DBUS_SYSTEM_BUS_ADDRESS.
    bool Connect() {
        const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::string addresses = configured && *configured ? configured : kDefaultAddress;
        size_t start = 0;
        // Entries are split at ';' and tried in order until one connects; a trailing ';' gives an
        // empty entry, which ConnectTo() rejects.
        while (start <= addresses.size()) {
            size_t end = addresses.find(';', start);
            if (end == std::string::npos) end = addresses.size();
            if (ConnectTo(addresses.substr(start, end - start))) return true;
            start = end + 1;
        }
        return false;
    }

    // The socket is non-blocking, so a partial send is continued after waiting for room;
    // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE.
    bool Send(const void* bytes, size_t count) {
        const auto* at = static_cast<const uint8_t*>(bytes);
        while (count > 0) {
            if (!Wait(POLLOUT)) return false;
            ssize_t sent = send(fd_, at, count, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            at += sent;
            count -= static_cast<size_t>(sent);
        }
        return true;
    }
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }

    // One line of the authentication, without its "\r\n".
    bool Line(std::string* line) {
        for (;;) {
            size_t end = std::string(in_.begin(), in_.end()).find("\r\n");
            if (end != std::string::npos) {
                // Anything after the line stays in in_ for the next Line() or Message().
                line->assign(in_.begin(), in_.begin() + static_cast<long>(end));
                in_.erase(in_.begin(), in_.begin() + static_cast<long>(end + 2));
                return true;
            }
            if (!Receive()) return false;
        }
    }

    // The next whole message, with the descriptors that came so far.
    bool Message(std::vector<uint8_t>* message) {
        for (;;) {
            // MessageLength() needs the first 16 bytes; with fewer it answers nullopt and more is
            // read.
            std::optional<size_t> length = dbus_wire::MessageLength(in_.data(), in_.size());
            if (length && in_.size() >= *length) {
                message->assign(in_.begin(), in_.begin() + static_cast<long>(*length));
                in_.erase(in_.begin(), in_.begin() + static_cast<long>(*length));
                return true;
            }
            // Sixteen bytes that cannot start a message mean the stream can no longer be followed.
            if (in_.size() >= 16 && !length) return false;  // not a message
            if (!Receive()) return false;
        }
    }

    // Hands over the first descriptor received; the caller closes it.
    int TakeFd() {
        if (fds_.empty()) return -1;
        int fd = fds_.front();
        fds_.erase(fds_.begin());
        return fd;
    }

    bool TimedOut() const { return timedOut_; }

  private:
    bool ConnectTo(const std::string& address) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::string path;
        bool abstract = false;
        // Text after the first ',' holds further key=value pairs and is cut off, so
        // "unix:path=/a,guid=x" connects to "/a".
        for (const char* key : {"unix:path=", "unix:abstract="}) {
            if (address.rfind(key, 0) != 0) continue;
            path = address.substr(std::strlen(key));
            path = path.substr(0, path.find(','));
            // After "unix:" the sixth character is 'a' only for the abstract key.
            abstract = key[5] == 'a';
        }
        // One byte is kept free: the terminating NUL of a path, or the leading NUL of an abstract
        // name.
        if (path.empty() || path.size() + 1 > sizeof where.sun_path) return false;
        // An abstract name starts with a NUL at sun_path[0], and the length counts that byte but
        // no terminator.
        std::memcpy(where.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                                  (abstract ? 1 : 0));
        // Non-blocking, so connect, send and receive all wait through Wait() and its deadline.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return false;
        if (connect(fd_, reinterpret_cast<sockaddr*>(&where), length) == 0) return true;
        // A connect still in progress has finished once the socket is writable; SO_ERROR then
        // tells whether it succeeded.
        if (errno == EINPROGRESS || errno == EAGAIN) {
            int error = 0;
            socklen_t size = sizeof error;
            if (Wait(POLLOUT) && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                error == 0)
                return true;
        }
        // Resets fd_ so the next address starts from a closed socket.
        close(fd_);
        fd_ = -1;
        return false;
    }

    bool Wait(short events) {
        for (;;) {
            uint64_t now = NowMs();
            if (now >= deadline_) {
                timedOut_ = true;
                return false;
            }
            pollfd one = {fd_, events, 0};
            // The timeout is the time left, recomputed after EINTR; a poll that ends with nothing
            // ready loops back, and the deadline check then sets timedOut_.
            int ready = poll(&one, 1, static_cast<int>(deadline_ - now));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    bool Receive() {
        if (!Wait(POLLIN)) return false;
        uint8_t buffer[4096];
        // Room for up to eight descriptors per read; MSG_CMSG_CLOEXEC makes each of them
        // close-on-exec.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
        iovec io = {buffer, sizeof buffer};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t got = recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
        // Nothing read yet; true lets the caller loop and wait again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        // Zero bytes means the bus closed the connection.
        if (got <= 0) return false;
        for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
            // The descriptor count comes from the part's length minus its header.
            size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
                fds_.push_back(fd);
            }
        }
        in_.insert(in_.end(), buffer, buffer + got);
        return true;
    }

    uint64_t deadline_;
    int fd_ = -1;
    bool timedOut_ = false;
    std::vector<uint8_t> in_;
    std::vector<int> fds_;
};

std::string Hex(const std::string& text) {
    std::string hex;
    char digits[3];
    for (unsigned char ch : text) {
        // Two lowercase digits per byte, so the text "1000" becomes "31303030".
        std::snprintf(digits, sizeof digits, "%02x", ch);
        hex += digits;
    }
    return hex;
}

// Connects, authenticates as this process's user, says hello and asks logind for the lock.
Ending Inhibit(const char* why, uint32_t deadlineMs, int* lock) {
    // One deadline covers connect, authentication and every reply.
    BusSocket bus(NowMs() + deadlineMs);
    auto failed = [&bus] { return bus.TimedOut() ? Ending::kNoAnswer : Ending::kRefused; };
    if (!bus.Connect()) return failed();
    std::string line;
    // The protocol opens with one NUL byte, and EXTERNAL names the effective uid as decimal text
    // in hex.
    const std::string auth =
        std::string(1, '\0') + "AUTH EXTERNAL " + Hex(std::to_string(geteuid())) + "\r\n";
    if (!bus.Send(auth) || !bus.Line(&line) || line.rfind("OK ", 0) != 0) return failed();
    // Without AGREE_UNIX_FD the lock's descriptor could not come with the reply.
    if (!bus.Send("NEGOTIATE_UNIX_FD\r\n") || !bus.Line(&line) || line != "AGREE_UNIX_FD")
        return failed();
    // The serials are what replies are matched by through replySerial.
    const uint32_t kHello = 1;
    const uint32_t kInhibit = 2;
    std::vector<uint8_t> hello = dbus_wire::EncodeCall(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}},
        kHello);
    std::vector<uint8_t> inhibit = dbus_wire::EncodeCall({"org.freedesktop.login1",
                                                          "/org/freedesktop/login1",
                                                          "org.freedesktop.login1.Manager",
                                                          "Inhibit",
                                                          {kWhat, kApplicationName, why, kMode}},
                                                         kInhibit);
    // Hello and Inhibit follow BEGIN without waiting for answers; Hello has to be the connection's
    // first message.
    if (!bus.Send("BEGIN\r\n") || !bus.Send(hello.data(), hello.size()) ||
        !bus.Send(inhibit.data(), inhibit.size()))
        return failed();
    // Signals (NameAcquired) and the answer to Hello come first; only Inhibit's answer counts.
    std::vector<uint8_t> message;
    while (bus.Message(&message)) {
        std::optional<dbus_wire::Header> header =
            dbus_wire::ParseHeader(message.data(), message.size());
        // A message whose header cannot be read ends the request instead of being skipped.
        if (!header) return Ending::kRefused;
        if (header->replySerial != kInhibit) continue;
        // An error reply, or one without a handle ("h") and a descriptor, is a refusal.
        if (header->type != dbus_wire::Type::kReturn || header->signature != "h" ||
            header->unixFds < 1)
            return Ending::kRefused;
        *lock = bus.TakeFd();
        return *lock >= 0 ? Ending::kTaken : Ending::kRefused;
    }
    // The loop ends only when Message() fails: kNoAnswer if it timed out, otherwise kRefused.
    return failed();
}

}  // namespace

bool LogindInhibitor::Take(const char* why) {
    // A lock held from an earlier Take() is given back first, so lock_ never stands for two locks.
    Release();
    switch (Inhibit(why, deadlineMs_, &lock_)) {
        case Ending::kTaken:
            return true;
        case Ending::kRefused:
            return false;
        case Ending::kNoAnswer:
            // Said once per object, however many takes go unanswered.
            if (!toldNoAnswer_) PrintError(kSleepLockNoAnswer);
            toldNoAnswer_ = true;
            return false;
    }
    // Reached only for a value outside the three endings.
    return false;
}

// The lock lasts as long as its descriptor is open; this is the only copy.
void LogindInhibitor::Release() {
    // Setting -1 makes a second Release() do nothing.
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
}
