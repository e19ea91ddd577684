#include "platform/sim_socket/frame_socket.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace {

bool FillAddress(const std::string& path, sockaddr_un* address, std::string* error) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        *error = "socket path \"" + path + "\" is empty or too long";
        return false;
    }
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

bool SendAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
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
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

std::unique_ptr<FrameSocket> FrameSocket::Connect(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!FillAddress(path, &address, error)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::make_unique<FrameSocket>(fd);
}

FrameSocket::~FrameSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool FrameSocket::Send(const std::string& frame) {
    if (frame.size() > kMaxFrame) return false;
    char length[4];
    for (int i = 0; i < 4; ++i) length[i] = static_cast<char>(frame.size() >> (8 * i));
    return SendAll(fd_, length, 4) && SendAll(fd_, frame.data(), frame.size());
}

bool FrameSocket::Receive(std::string* frame) {
    unsigned char length[4];
    if (!ReceiveAll(fd_, reinterpret_cast<char*>(length), 4)) return false;
    uint32_t size = length[0] | length[1] << 8 | length[2] << 16 | uint32_t{length[3]} << 24;
    if (size > kMaxFrame) return false;
    frame->resize(size);
    return ReceiveAll(fd_, frame->data(), size);
}

pid_t FrameSocket::PeerPid() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
    return credentials.pid;
}

struct FrameListener::Clients {
    std::map<int, std::unique_ptr<FrameSocket>> open;
    int next = 1;
};

std::unique_ptr<FrameListener> FrameListener::Listen(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!FillAddress(path, &address, error)) return nullptr;
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FrameListener> listener(new FrameListener(fd, path));
    listener->clients_ = std::make_shared<Clients>();
    return listener;
}

FrameListener::~FrameListener() {
    clients_.reset();
    ::close(fd_);
    ::unlink(path_.c_str());
}

pid_t FrameListener::PeerPid(int client) const {
    auto it = clients_->open.find(client);
    return it == clients_->open.end() ? -1 : it->second->PeerPid();
}

void FrameListener::Serve(
    const std::function<std::string(int client, const std::string& frame)>& handle,
    const std::function<void(int client)>& gone, const std::function<bool()>& stop) {
    constexpr int kPollMs = 100;
    while (!stop()) {
        std::vector<pollfd> watched = {{fd_, POLLIN, 0}};
        std::vector<int> numbers = {0};
        for (const auto& [number, socket] : clients_->open) {
            watched.push_back({socket->Fd(), POLLIN, 0});
            numbers.push_back(number);
        }
        int ready = ::poll(watched.data(), watched.size(), kPollMs);
        if (ready <= 0) continue;  // a signal or nothing yet: look at `stop` again
        if (watched[0].revents & POLLIN) {
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients_->open[clients_->next++] = std::make_unique<FrameSocket>(fd);
        }
        for (size_t i = 1; i < watched.size(); ++i) {
            if (!watched[i].revents) continue;
            int number = numbers[i];
            auto it = clients_->open.find(number);
            std::string frame;
            bool alive = it != clients_->open.end() && it->second->Receive(&frame);
            // A client that ended meanwhile (or was ended by `handle`) fails the answer.
            if (alive) alive = it->second->Send(handle(number, frame));
            if (!alive) {
                clients_->open.erase(number);
                gone(number);
            }
        }
    }
}

bool KillProcess(pid_t pid) {
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}
