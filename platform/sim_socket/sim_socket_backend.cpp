/*
 * An instrument backend that reaches the virtual meter's server over one FrameSocket shared by
 * every connection opened through it. Link sends requests in order, numbers each by serial, and
 * matches each answer to the oldest request still outstanding. It drops late answers to requests
 * whose wait ran out, and closes any meter such a late answer opened. SimSocketBackend connects
 * lazily in Reach, again whenever the link is missing or broke, and keeps the text of the last
 * failure in unreachable_ for Explain. SocketConnection turns Write and Read into framed requests
 * that carry its connection number.
 */
#include "platform/sim_socket/sim_socket_backend.h"

#include <deque>

#include "platform/busy_text.h"
#include "platform/clock.h"
#include "platform/sim_socket/frame_socket.h"
#include "platform/sim_socket/sim_wire.h"

struct SimSocketBackend::Link {
    std::unique_ptr<FrameSocket> socket;
    bool broken = false;

    // The requests sent whose answers have not come yet, oldest first. The server answers in
    // the order it was asked, so a request given up on keeps its place here until its late
    // answer has come and been dropped, and every later request still finds its own.
    struct Sent {
        // Serials start at 1 and increase by one per Put, so each outstanding request is told
        // apart by its serial.
        uint64_t serial;
        char op;
        // Set when the asker stopped waiting, or from the start for a close this side sent on its
        // own; such an answer is only consumed.
        bool givenUp;
    };
    std::deque<Sent> unanswered;
    uint64_t nextSerial = 1;

    // One request, its answer's status and what follows it, by `waitMs` from now. A link that
    // broke stays broken: the connections made over it are gone with the server's side of them.
    ViStatus Ask(const std::string& request, uint32_t waitMs, std::string* rest) {
        if (broken) return VI_ERROR_CONN_LOST;
        // The deadline is absolute, so answers dropped while looping use up the same wait rather
        // than extending it.
        const uint64_t deadline = CurrentClock().NowMs() + waitMs;
        const uint64_t mine = Put(request, false);
        for (;;) {
            std::string answer;
            FrameSocket::Outcome outcome = socket->Await(deadline, &answer);
            // On timeout the request stays queued and is marked given up, so its late answer is
            // matched and dropped instead of taken for the next request's.
            if (outcome == FrameSocket::Outcome::kLate) {
                for (Sent& sent : unanswered)
                    if (sent.serial == mine) sent.givenUp = true;
                return VI_ERROR_TMO;
            }
            size_t at = 0;
            uint32_t status = 0;
            // An answer with no request outstanding, or too short to carry a 4-byte status, breaks
            // the link.
            if (outcome == FrameSocket::Outcome::kGone || unanswered.empty() ||
                !sim_wire::GetU32(answer, &at, &status))
                return Break();
            // The server answers in order, so the front entry is the request this answer belongs
            // to.
            const Sent sent = unanswered.front();
            unanswered.pop_front();
            if (sent.serial == mine) {
                if (rest) *rest = answer.substr(at);
                return static_cast<ViStatus>(status);
            }
            // A meter opened for a request given up on would stay held by nobody.
            uint32_t number = 0;
            // A late successful open carries the meter number after the status; it is closed with
            // a request queued as given up, so its own answer is dropped later.
            if (sent.op == sim_wire::kOpen && status == VI_SUCCESS &&
                sim_wire::GetU32(answer, &at, &number))
                Put(CloseRequest(number), true);
        }
    }

    static std::string CloseRequest(uint32_t number) {
        std::string request(1, sim_wire::kClose);
        sim_wire::PutU32(&request, number);
        return request;
    }

  private:
    uint64_t Put(const std::string& request, bool givenUp) {
        socket->Queue(request);
        // request[0] is the op byte; every caller builds requests starting with one.
        unanswered.push_back({nextSerial, request[0], givenUp});
        return nextSerial++;
    }
    // The server said what no server says, or left: nothing more it says can be trusted. The
    // socket closes now, so that the server lets go of what this side held.
    ViStatus Break() {
        broken = true;
        // SocketConnections share this Link through shared_ptr, so each of them sees broken and
        // fails at once from here on.
        socket.reset();
        unanswered.clear();
        return VI_ERROR_CONN_LOST;
    }
};

namespace {

class SocketConnection final : public InstrumentConnection {
  public:
    SocketConnection(std::shared_ptr<SimSocketBackend::Link> link, uint32_t number)
        : link_(std::move(link)), number_(number) {}
    ~SocketConnection() override {
        // On a broken link Ask returns at once, so destroying a connection never waits on a dead
        // server.
        link_->Ask(SimSocketBackend::Link::CloseRequest(number_), kServerAnswerMs, nullptr);
    }

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                   ViUInt32 timeoutMs) override {
        std::string request(1, sim_wire::kWrite);
        sim_wire::PutU32(&request, number_);
        sim_wire::PutU32(&request, timeoutMs);
        request.append(reinterpret_cast<const char*>(bytes), count);
        std::string rest;
        ViStatus status = link_->Ask(request, timeoutMs, &rest);
        size_t at = 0;
        uint32_t accepted = 0;
        *written = sim_wire::GetU32(rest, &at, &accepted) ? std::min(accepted, count) : 0;
        return status;
    }

    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32 timeoutMs) override {
        std::string request(1, sim_wire::kRead);
        sim_wire::PutU32(&request, number_);
        sim_wire::PutU32(&request, count);
        sim_wire::PutU32(&request, timeoutMs);
        std::string bytes;
        ViStatus status = link_->Ask(request, timeoutMs, &bytes);
        // Taking at most `count` bytes keeps a longer answer from overrunning the caller's buffer.
        size_t take = std::min<size_t>(bytes.size(), count);
        std::copy_n(bytes.data(), take, buffer);
        *received = static_cast<ViUInt32>(take);
        return status;
    }

  private:
    std::shared_ptr<SimSocketBackend::Link> link_;
    uint32_t number_;
};

}  // namespace

SimSocketBackend::SimSocketBackend(std::string path) : path_(std::move(path)) {}
SimSocketBackend::~SimSocketBackend() = default;

bool SimSocketBackend::Reach() {
    // It is cleared on every call, so Explain describes only the latest failure.
    unreachable_.clear();
    // A broken link is replaced by a fresh one; connections opened over the old Link keep it and
    // stay broken.
    if (link_ && !link_->broken) return true;
    std::string error;
    std::unique_ptr<FrameSocket> socket = FrameSocket::Connect(path_, &error);
    if (!socket) {
        unreachable_ = "The virtual meter at " + path_ + " does not answer (" + error +
                       "). Start tessal-virtual-meter first.";
        return false;
    }
    link_ = std::make_shared<Link>();
    link_->socket = std::move(socket);
    return true;
}

void SimSocketBackend::Unanswered() {
    unreachable_ = "The virtual meter at " + path_ + " did not answer within " +
                   std::to_string(kServerAnswerMs) + " ms.";
}

std::vector<std::string> SimSocketBackend::List() {
    notListed_.clear();
    if (!Reach()) {
        notListed_ = unreachable_;
        return {};
    }
    std::string names;
    ViStatus status = link_->Ask(std::string(1, sim_wire::kList), kServerAnswerMs, &names);
    if (status == VI_ERROR_TMO) Unanswered();
    if (status != VI_SUCCESS) {
        // A timeout has already set unreachable_, so only a lost connection gets the
        // closed-connection text.
        notListed_ = !unreachable_.empty() ? unreachable_
                                           : "The virtual meter at " + path_ +
                                                 " closed the connection. Start "
                                                 "tessal-virtual-meter again.";
        return {};
    }
    std::vector<std::string> list;
    // Empty names are skipped: "a\n\nb\n" gives {"a", "b"} with no trailing empty entry.
    for (size_t start = 0; start < names.size();) {
        size_t end = names.find('\n', start);
        if (end == std::string::npos) end = names.size();
        if (end > start) list.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

ViStatus SimSocketBackend::Open(const std::string& resourceName,
                                std::unique_ptr<InstrumentConnection>* connection) {
    // This is recorded first, so Explain can name the resource even when the open fails early.
    lastOpened_ = resourceName;
    if (!Reach()) return VI_ERROR_RSRC_NFOUND;
    std::string rest;
    ViStatus status =
        link_->Ask(std::string(1, sim_wire::kOpen) + resourceName, kServerAnswerMs, &rest);
    if (status == VI_ERROR_TMO) Unanswered();
    // Both map to not found; Explain then returns unreachable_, which holds the timeout text and
    // stays empty for a lost connection.
    if (status == VI_ERROR_TMO || status == VI_ERROR_CONN_LOST) return VI_ERROR_RSRC_NFOUND;
    if (status != VI_SUCCESS) return status;
    size_t at = 0;
    uint32_t number = 0;
    // A success answer with no meter number is treated as not found.
    if (!sim_wire::GetU32(rest, &at, &number)) return VI_ERROR_RSRC_NFOUND;
    *connection = std::make_unique<SocketConnection>(link_, number);
    return VI_SUCCESS;
}

std::string SimSocketBackend::Explain(ViStatus status) {
    if (status == VI_ERROR_RSRC_BUSY) return InUseByAnotherProgram(lastOpened_);
    return status == VI_ERROR_RSRC_NFOUND ? unreachable_ : std::string();
}

void RegisterSimSocketBackend() {
    visa::RegisterBackend(
        "sim-socket",
        [](const std::string& path, std::string* error) -> std::unique_ptr<InstrumentBackend> {
            // An empty path is refused here, before any backend exists.
            if (path.empty()) {
                *error = "virtual meter: sim-socket needs the socket's path (sim-socket:PATH)";
                return nullptr;
            }
            return std::make_unique<SimSocketBackend>(path);
        });
}
