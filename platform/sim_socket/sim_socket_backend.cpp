#include "platform/sim_socket/sim_socket_backend.h"

#include "platform/busy_text.h"
#include "platform/sim_socket/frame_socket.h"
#include "platform/sim_socket/sim_wire.h"

struct SimSocketBackend::Link {
    std::unique_ptr<FrameSocket> socket;
    bool broken = false;

    // One request, one answer; the answer's status and what follows it. A link that broke
    // stays broken: the connections made over it are gone with the server's side of them.
    ViStatus Ask(const std::string& request, std::string* rest) {
        std::string answer;
        if (broken || !socket->Send(request) || !socket->Receive(&answer)) {
            broken = true;
            return VI_ERROR_CONN_LOST;
        }
        size_t at = 0;
        uint32_t status = 0;
        if (!sim_wire::GetU32(answer, &at, &status)) {
            broken = true;
            return VI_ERROR_CONN_LOST;
        }
        if (rest) *rest = answer.substr(at);
        return static_cast<ViStatus>(status);
    }
};

namespace {

class SocketConnection final : public InstrumentConnection {
  public:
    SocketConnection(std::shared_ptr<SimSocketBackend::Link> link, uint32_t number)
        : link_(std::move(link)), number_(number) {}
    ~SocketConnection() override {
        std::string request(1, sim_wire::kClose);
        sim_wire::PutU32(&request, number_);
        link_->Ask(request, nullptr);
    }

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                   ViUInt32 timeoutMs) override {
        std::string request(1, sim_wire::kWrite);
        sim_wire::PutU32(&request, number_);
        sim_wire::PutU32(&request, timeoutMs);
        request.append(reinterpret_cast<const char*>(bytes), count);
        std::string rest;
        ViStatus status = link_->Ask(request, &rest);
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
        ViStatus status = link_->Ask(request, &bytes);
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
    unreachable_.clear();
    return true;
}

std::vector<std::string> SimSocketBackend::List() {
    if (!Reach()) return {};
    std::string names;
    if (link_->Ask(std::string(1, sim_wire::kList), &names) != VI_SUCCESS) return {};
    std::vector<std::string> list;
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
    lastOpened_ = resourceName;
    if (!Reach()) return VI_ERROR_RSRC_NFOUND;
    std::string rest;
    ViStatus status = link_->Ask(std::string(1, sim_wire::kOpen) + resourceName, &rest);
    if (status == VI_ERROR_CONN_LOST) return VI_ERROR_RSRC_NFOUND;  // the server ended
    if (status != VI_SUCCESS) return status;
    size_t at = 0;
    uint32_t number = 0;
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
            if (path.empty()) {
                *error = "virtual meter: sim-socket needs the socket's path (sim-socket:PATH)";
                return nullptr;
            }
            return std::make_unique<SimSocketBackend>(path);
        });
}
