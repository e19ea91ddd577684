/*
 * Carries length-prefixed frames over Unix stream sockets in two modes. Send and Receive are
 * blocking loops that retry on EINTR. Queue and Await never block: unsent output waits in out_ and
 * a partial input frame waits in in_ between calls, so frames stay aligned across deadlines.
 * FrameListener claims a path only after probing any socket file already there, and remembers the
 * inode it bound. Serve runs one poll loop that accepts clients, reaps finished client threads and
 * reports departures before accepting anyone new. Each accepted client gets a thread that
 * alternates Receive and sending back what handle answers, until either fails.
 */
#include "platform/sim_socket/frame_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/little_endian.h"

namespace {

bool FillAddress(const std::string& path, sockaddr_un* address, std::string* error) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, which memset already put there, so a path
    // exactly as long as sun_path is refused.
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        *error = "socket path \"" + path + "\" is empty or too long";
        return false;
    }
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

// connect() without waiting: a server whose queue of new connections is full (it stopped
// taking them) answers EAGAIN at once. Returns the socket, or -1 with errno set.
int ConnectNow(const sockaddr_un& address) {
    // SOCK_NONBLOCK makes connect() fail with EAGAIN when the server's backlog is full, instead of
    // waiting for room.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, so the connect failure is saved and restored for the
        // caller.
        int failure = errno;
        ::close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        // A partial send advances past what went out and loops for the rest; a return of 0 or any
        // error other than EINTR counts as the peer gone.
        ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int fd, char* bytes, size_t count) {
    while (count > 0) {
        ssize_t got = ::recv(fd, bytes, count, 0);
        if (got < 0 && errno == EINTR) continue;
        // 0 means the peer closed before all `count` bytes came; it fails the same way as an
        // error.
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

std::string LengthOf(size_t size) {
    std::string length;
    // A frame of 300 bytes gives the length bytes 2C 01 00 00.
    little_endian::Append(&length, static_cast<uint32_t>(size));
    return length;
}

}  // namespace

std::unique_ptr<FrameSocket> FrameSocket::Connect(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!FillAddress(path, &address, error)) return nullptr;
    int fd = ConnectNow(address);
    // Send() and Receive() block; Await() never does, whatever the socket's mode.
    if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *error = std::strerror(errno);
        // fd is still open here when only the fcntl call failed.
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::make_unique<FrameSocket>(fd);
}

FrameSocket::~FrameSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool FrameSocket::Send(const std::string& frame) {
    // An oversized frame is refused before any byte goes out, so the stream keeps its place.
    if (frame.size() > kMaxFrame) return false;
    const std::string length = LengthOf(frame.size());
    // The length goes out before the body, so a body send that fails leaves the stream mid-frame;
    // after false the socket cannot carry another frame.
    return SendAll(fd_, length.data(), 4) && SendAll(fd_, frame.data(), frame.size());
}

bool FrameSocket::Receive(std::string* frame) {
    char length[4];
    if (!ReceiveAll(fd_, length, 4)) return false;
    uint32_t size = little_endian::Read(length);
    // A length above kMaxFrame is taken as a broken peer rather than sizing a buffer of up to 4
    // GiB.
    if (size > kMaxFrame) return false;
    frame->resize(size);
    return ReceiveAll(fd_, frame->data(), size);
}

void FrameSocket::Queue(const std::string& frame) {
    // Prefix and body are appended together, so partial sends of out_ can never interleave two
    // frames.
    out_ += LengthOf(frame.size()) + frame;
    // Out at once, as far as the socket takes it: a frame that needs no answer (closing what
    // a request given up on opened) must not wait for the next Await().
    SendQueued();
}

bool FrameSocket::SendQueued() {
    while (!out_.empty()) {
        // MSG_DONTWAIT keeps this from blocking even though Connect cleared O_NONBLOCK.
        ssize_t sent = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        // EAGAIN means the socket is full: the rest stays in out_ and the call still succeeds. Any
        // other error means the peer is gone.
        if (sent < 0) return errno == EAGAIN;
        out_.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

FrameSocket::Outcome FrameSocket::Await(uint64_t deadlineMs, std::string* frame) {
    Clock& clock = CurrentClock();
    for (;;) {
        // Buffered input is parsed before the deadline is checked, so a whole frame that already
        // arrived is returned even when the deadline has passed.
        if (in_.size() >= 4) {
            const uint32_t size = little_endian::Read(in_.data());
            if (size > kMaxFrame) return Outcome::kGone;
            // With size 10 and 14 bytes in in_, the frame is bytes 4 to 13 and in_ becomes empty.
            if (in_.size() >= 4 + size) {
                frame->assign(in_, 4, size);
                in_.erase(0, 4 + size);
                return Outcome::kDone;
            }
        }
        const uint64_t now = clock.NowMs();
        if (now >= deadlineMs) return Outcome::kLate;
        // POLLOUT is asked for only while something is queued; otherwise a writable socket would
        // wake poll at once on every turn.
        pollfd watched = {fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        int ready =
            ::poll(&watched, 1, static_cast<int>(std::min<uint64_t>(deadlineMs - now, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Outcome::kGone;
        if (ready == 0) {
            // The whole span has passed; a test's clock learns of it here.
            clock.SleepUntilMs(deadlineMs);
            return Outcome::kLate;
        }
        if ((watched.revents & POLLOUT) && !SendQueued()) return Outcome::kGone;
        if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[4096];
            ssize_t got = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
            // An orderly close ends the stream even when in_ holds part of a frame.
            if (got == 0) return Outcome::kGone;
            if (got > 0) in_.append(bytes, static_cast<size_t>(got));
            // EAGAIN and EINTR only mean nothing can be read now; the loop polls again.
            if (got < 0 && errno != EAGAIN && errno != EINTR) return Outcome::kGone;
        }
    }
}

pid_t FrameSocket::PeerPid() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED reports the process that connected, as recorded at connect time.
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
    return credentials.pid;
}

// One accepted connection and the thread serving it, owned by Clients::open under its number.
struct FrameListener::Client {
    std::unique_ptr<FrameSocket> socket;
    std::thread thread;
    bool told = false;               // `gone` heard of it; only the serving thread looks
    std::atomic<bool> ended{false};  // its thread is done with it
};

struct FrameListener::Clients {
    mutable std::mutex lock;
    std::map<int, std::unique_ptr<Client>> open;
    // Numbers start at 1 and only grow, so none is reused within one listener.
    int next = 1;
};

std::unique_ptr<FrameListener> FrameListener::Listen(const std::string& path, std::string* error,
                                                     bool* taken) {
    if (taken) *taken = false;
    sockaddr_un address;
    if (!FillAddress(path, &address, error)) return nullptr;
    const std::string lead = "cannot listen on " + path + ": ";
    struct stat existing;
    // lstat does not follow a symlink, so a link placed at the path counts as not a socket and is
    // refused.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            if (taken) *taken = true;
            *error = lead + "not a socket, left as it is. Choose another path.";
            return nullptr;
        }
        // A server whose queue of new connections is full is there all the same.
        int probe = ConnectNow(address);
        const int failure = errno;
        // Either a successful connect or a full backlog (EAGAIN) proves a live server.
        if (probe >= 0 || failure == EAGAIN) {
            if (probe >= 0) ::close(probe);
            if (taken) *taken = true;
            *error = lead + "a server already answers there. End it first, or choose another path.";
            return nullptr;
        }
        // Nobody listens: the socket of a server that ended without taking it along.
        if (failure != ECONNREFUSED) {
            *error = lead + std::strerror(failure);
            return nullptr;
        }
        // The stale socket file must go, or bind() fails because the path exists.
        if (::unlink(path.c_str()) != 0) {
            *error = lead + std::strerror(errno);
            return nullptr;
        }
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The lstat after bind records the new file's device and inode for the destructor.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 || ::lstat(path.c_str(), &existing) != 0) {
        *error = lead + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FrameListener> listener(new FrameListener(fd, path));
    listener->device_ = existing.st_dev;
    listener->inode_ = existing.st_ino;
    listener->clients_ = std::make_shared<Clients>();
    return listener;
}

FrameListener::~FrameListener() {
    clients_.reset();
    ::close(fd_);
    struct stat now;
    // Only the file this listener bound is removed; a socket another listener has since put at the
    // path stays.
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_)
        ::unlink(path_.c_str());
}

pid_t FrameListener::PeerPid(int client) const {
    // The lock matters because Serve's thread may erase this client at the same moment.
    std::lock_guard<std::mutex> held(clients_->lock);
    auto it = clients_->open.find(client);
    return it == clients_->open.end() ? -1 : it->second->socket->PeerPid();
}

void FrameListener::Serve(
    const std::function<std::string(int client, const std::string& frame)>& handle,
    const std::function<void(int client)>& gone, const std::function<bool()>& stop) {
    // This bounds how long stop() can go unchecked while nothing happens.
    constexpr int kPollMs = 100;
    Clients& clients = *clients_;
    // Only this thread adds, tells and removes clients; the lock is for PeerPid().
    auto tell = [&](Client& client, int number) {
        if (client.told) return;
        client.told = true;
        gone(number);
    };
    while (!stop()) {
        // Slot 0 is the listening socket; numbers runs parallel to watched, with a dummy 0 in slot
        // 0.
        std::vector<pollfd> watched = {{fd_, POLLIN, 0}};
        std::vector<int> numbers = {0};
        for (const auto& [number, client] : clients.open) {
            // A client already told of is not watched again, or its lasting POLLHUP would wake
            // poll at once on every turn.
            if (client->told) continue;
            watched.push_back({client->socket->Fd(), 0, 0});  // POLLHUP comes unasked
            numbers.push_back(number);
        }
        int ready = ::poll(watched.data(), watched.size(), kPollMs);
        // Clients that left are told of first, so that what they held is free for a newcomer.
        for (size_t i = 1; i < watched.size(); ++i) {
            // at() cannot miss, because only this thread erases clients and none was erased since
            // watched was built.
            Client& client = *clients.open.at(numbers[i]);
            if ((watched[i].revents & (POLLHUP | POLLERR)) || client.ended)
                tell(client, numbers[i]);
        }
        // ended is the client thread's last step, so each join here returns almost at once.
        for (auto it = clients.open.begin(); it != clients.open.end();) {
            if (!it->second->ended) {
                ++it;
                continue;
            }
            tell(*it->second, it->first);
            it->second->thread.join();
            std::lock_guard<std::mutex> held(clients.lock);
            it = clients.open.erase(it);
        }
        // Accepting only after departures have been told guarantees that gone hears of every
        // leaver before a newcomer is served.
        if (ready <= 0 || !(watched[0].revents & POLLIN)) continue;
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int number = clients.next++;
        auto client = std::make_unique<Client>();
        client->socket = std::make_unique<FrameSocket>(fd);
        // The raw pointer stays valid because the map entry is erased only after this client's
        // thread has been joined.
        Client* serving = client.get();
        {
            std::lock_guard<std::mutex> held(clients.lock);
            // The entry is inserted under the lock before the thread starts, so PeerPid(number)
            // already works inside handle.
            clients.open[number] = std::move(client);
        }
        // handle is captured by reference; this is sound because Serve joins every client thread
        // before it returns.
        serving->thread = std::thread([serving, number, &handle] {
            std::string frame;
            // The loop ends when the peer closes, sends an oversized length, or stops taking
            // answers.
            while (serving->socket->Receive(&frame) &&
                   serving->socket->Send(handle(number, frame))) {
            }
            serving->ended = true;
        });
    }
    // Every client's wait for its next frame ends; a request being answered is finished first.
    for (const auto& [number, client] : clients.open) ::shutdown(client->socket->Fd(), SHUT_RDWR);
    // shutdown() wakes each blocked Receive; join then waits for any handle call still running.
    for (const auto& [number, client] : clients.open) {
        client->thread.join();
        tell(*client, number);
    }
    std::lock_guard<std::mutex> held(clients.lock);
    clients.open.clear();
}

bool KillProcess(pid_t pid) {
    // The pid > 0 check is needed because kill() with 0 or a negative pid targets a whole process
    // group.
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}
