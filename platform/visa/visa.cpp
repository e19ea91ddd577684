#include "platform/visa/visa.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/busy_text.h"
#include "platform/clock.h"
#include "platform/visa/backend.h"
#include "platform/visa/recording_backend.h"
#include "platform/visa/rsrc_pattern.h"

namespace {

constexpr ViUInt32 kDefaultTimeoutMs = 2000;  // VISA's default I/O time-out
constexpr uint32_t kLockPollMs = 10;

struct Session {
    enum class Kind { kResourceManager, kFindList, kInstrument };
    explicit Session(Kind k, ViSession p = VI_NULL) : kind(k), parent(p) {}

    Kind kind;
    ViSession parent;
    // instrument
    std::string resourceName;
    std::unique_ptr<InstrumentConnection> connection;
    // The exclusive lock among this process's sessions of one instrument. Other programs are
    // kept off by the backend's own hold of the instrument from viOpen on.
    bool locked = false;
    ViUInt32 timeoutMs = kDefaultTimeoutMs;
    // find list
    std::vector<std::string> matches;
    size_t nextMatch = 1;
};

struct Registry {
    std::map<std::string, visa::BackendFactory> factories;
    std::string defaultKind = "sim";
    std::shared_ptr<InstrumentBackend> backend;
    std::string backendError;
    std::string lastRefused;  // the instrument of the last viOpen that failed
    std::string recordFile;   // where RecordInto() asked for a recording; empty: TESSAL_RECORD
    // By handle: sessions[handle - firstHandle]. A closed session leaves its place empty, and
    // the empty places at the front are given up, so a program that opens and closes sessions
    // as long as it runs (a watch looks at the bus every second) keeps only the places from its
    // oldest open session on. Handles are never reused, so a stale handle can only ever name a
    // closed session, and finding the session of a call is an index rather than a search (a
    // block takes two calls).
    ViSession firstHandle = 0x1000;
    std::deque<std::unique_ptr<Session>> sessions;
};

Registry& Reg() {
    static Registry registry;
    return registry;
}

// The open session of `handle`, whatever its kind, or nullptr.
Session* Any(ViSession handle) {
    Registry& reg = Reg();
    if (handle < reg.firstHandle || handle - reg.firstHandle >= reg.sessions.size()) return nullptr;
    return reg.sessions[handle - reg.firstHandle].get();
}

Session* Find(ViSession handle, Session::Kind kind) {
    Session* session = Any(handle);
    return session && session->kind == kind ? session : nullptr;
}

ViSession Add(Session session) {
    Registry& reg = Reg();
    reg.sessions.push_back(std::make_unique<Session>(std::move(session)));
    return reg.firstHandle + static_cast<ViSession>(reg.sessions.size() - 1);
}

// Gives up the empty places at the front; their handles stay unused.
void ForgetClosed() {
    Registry& reg = Reg();
    while (!reg.sessions.empty() && !reg.sessions.front()) {
        reg.sessions.pop_front();
        ++reg.firstHandle;
    }
}

void CopyName(const std::string& name, ViChar desc[VI_FIND_BUFLEN]) {
    if (!desc) return;
    size_t n = std::min(name.size(), static_cast<size_t>(VI_FIND_BUFLEN - 1));
    std::memcpy(desc, name.data(), n);
    desc[n] = '\0';
}

// Whether a session other than `instr` holds the lock of `instr`'s instrument.
bool LockedElsewhere(const Session& instr) {
    for (const std::unique_ptr<Session>& other : Reg().sessions)
        if (other && other.get() != &instr && other->locked &&
            other->resourceName == instr.resourceName)
            return true;
    return false;
}

// The instrument session of `handle` for I/O, or why there is none: a closed handle, or a
// session that does not hold the lock while another session holds it.
ViStatus ForIo(ViSession handle, Session** instr) {
    *instr = Find(handle, Session::Kind::kInstrument);
    if (!*instr) return VI_ERROR_INV_OBJECT;
    if (!(*instr)->locked && LockedElsewhere(**instr)) return VI_ERROR_RSRC_LOCKED;
    return VI_SUCCESS;
}

}  // namespace

namespace visa {

void RegisterBackend(const std::string& kind, BackendFactory factory) {
    Reg().factories[kind] = std::move(factory);
}

void SetDefaultKind(const std::string& kind) {
    Reg().defaultKind = kind;
}

std::unique_ptr<InstrumentBackend> MakeBackend(const std::string& text, std::string* error) {
    Registry& reg = Reg();
    std::string kind = text.substr(0, text.find(':'));
    std::string argument =
        text.find(':') == std::string::npos ? "" : text.substr(text.find(':') + 1);
    auto factory = reg.factories.find(kind);
    if (factory == reg.factories.end()) {
        std::string known;
        for (const auto& [name, unused] : reg.factories)
            known += (known.empty() ? "" : ", ") + name;
        *error = std::string(kConfigVariable) + ": unknown backend \"" + kind +
                 "\" (known: " + known + ")";
        return nullptr;
    }
    std::unique_ptr<InstrumentBackend> backend = factory->second(argument, error);
    if (!backend && error->empty())
        *error = std::string(kConfigVariable) + ": backend \"" + kind + "\" failed";
    return backend;
}

InstrumentBackend* ActiveBackend(std::string* error) {
    Registry& reg = Reg();
    if (!reg.backend && reg.backendError.empty()) {
        const char* config = std::getenv(kConfigVariable);
        reg.backend = MakeBackend(config && *config ? config : reg.defaultKind, &reg.backendError);
        // The recording watches whichever backend was chosen, below every front end.
        const std::string file = RecordingFile();
        if (reg.backend && !file.empty())
            reg.backend = std::make_shared<RecordingBackend>(reg.backend, file,
                                                             RecordingChoicesFromEnvironment());
    }
    if (error) *error = reg.backendError;
    return reg.backend.get();
}

void RecordInto(const std::string& file) {
    Reg().recordFile = file;
}

std::string RecordingFile() {
    const char* record = std::getenv(kRecordVariable);
    return !Reg().recordFile.empty() ? Reg().recordFile : record ? record : "";
}

void UseBackend(std::shared_ptr<InstrumentBackend> backend) {
    Registry& reg = Reg();
    reg.firstHandle += static_cast<ViSession>(reg.sessions.size());
    reg.sessions.clear();
    reg.backend = std::move(backend);
    reg.backendError.clear();
}

std::string ExplainStatus(ViStatus status) {
    Registry& reg = Reg();
    InstrumentBackend* backend = reg.backend.get();
    if (!backend) return reg.backendError;
    std::string text = backend->Explain(status);
    // Every backend refuses an instrument another program holds in the same words.
    if (text.empty() && status == VI_ERROR_RSRC_BUSY)
        text = InUseByAnotherProgram(reg.lastRefused.empty() ? "The instrument" : reg.lastRefused);
    return text;
}

size_t SessionPlacesKept() {
    return Reg().sessions.size();
}

std::string WhyNothingFound() {
    InstrumentBackend* backend = Reg().backend.get();
    return backend ? backend->WhyNotListed() : Reg().backendError;
}

}  // namespace visa

ViStatus viOpenDefaultRM(ViPSession rm) {
    if (!rm) return VI_ERROR_INV_OBJECT;
    *rm = VI_NULL;
    if (!visa::ActiveBackend()) return VI_ERROR_SYSTEM_ERROR;
    *rm = Add(Session{Session::Kind::kResourceManager});
    return VI_SUCCESS;
}

ViStatus viFindRsrc(ViSession rm, ViString expr, ViPFindList list, ViPUInt32 count,
                    ViChar desc[VI_FIND_BUFLEN]) {
    if (!Find(rm, Session::Kind::kResourceManager)) return VI_ERROR_INV_OBJECT;
    if (!expr) return VI_ERROR_INV_EXPR;
    Session found{Session::Kind::kFindList, rm};
    for (const std::string& name : visa::ActiveBackend()->List())
        if (MatchResourceExpression(expr, name)) found.matches.push_back(name);
    if (count) *count = static_cast<ViUInt32>(found.matches.size());
    if (found.matches.empty()) return VI_ERROR_RSRC_NFOUND;
    CopyName(found.matches.front(), desc);
    ViSession handle = Add(std::move(found));
    if (list) *list = handle;
    return VI_SUCCESS;
}

ViStatus viFindNext(ViFindList list, ViChar desc[VI_FIND_BUFLEN]) {
    Session* found = Find(list, Session::Kind::kFindList);
    if (!found) return VI_ERROR_INV_OBJECT;
    if (found->nextMatch >= found->matches.size()) return VI_ERROR_RSRC_NFOUND;
    CopyName(found->matches[found->nextMatch++], desc);
    return VI_SUCCESS;
}

ViStatus viOpen(ViSession rm, ViRsrc name, ViAccessMode, ViUInt32, ViPSession instr) {
    if (instr) *instr = VI_NULL;
    if (!Find(rm, Session::Kind::kResourceManager)) return VI_ERROR_INV_OBJECT;
    if (!instr) return VI_ERROR_INV_OBJECT;
    if (!name || !*name) return VI_ERROR_INV_RSRC_NAME;
    Session session{Session::Kind::kInstrument, rm};
    session.resourceName = name;
    ViStatus status = visa::ActiveBackend()->Open(name, &session.connection);
    if (status != VI_SUCCESS) {
        Reg().lastRefused = name;
        return status;
    }
    *instr = Add(std::move(session));
    return VI_SUCCESS;
}

ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
    Session* instr = Find(object, Session::Kind::kInstrument);
    if (!instr) return Any(object) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
    if (attribute != VI_ATTR_TMO_VALUE) return VI_ERROR_NSUP_ATTR;
    if (value > VI_TMO_INFINITE) return VI_ERROR_NSUP_ATTR_STATE;
    instr->timeoutMs = static_cast<ViUInt32>(value);
    instr->connection->TimeoutSet(instr->timeoutMs);
    return VI_SUCCESS;
}

ViStatus viLock(ViSession handle, ViAccessMode lockType, ViUInt32 timeout, ViKeyId, ViChar[]) {
    Session* instr = Find(handle, Session::Kind::kInstrument);
    if (!instr) return VI_ERROR_INV_OBJECT;
    if (lockType != VI_EXCLUSIVE_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    Clock& clock = CurrentClock();
    uint64_t deadline = clock.NowMs() + timeout;
    while (LockedElsewhere(*instr)) {
        if (clock.NowMs() >= deadline) return VI_ERROR_RSRC_LOCKED;
        clock.SleepMs(
            static_cast<uint32_t>(std::min<uint64_t>(kLockPollMs, deadline - clock.NowMs())));
    }
    instr->locked = true;
    instr->connection->Locked(timeout);
    return VI_SUCCESS;
}

ViStatus viUnlock(ViSession handle) {
    Session* instr = Find(handle, Session::Kind::kInstrument);
    if (!instr) return VI_ERROR_INV_OBJECT;
    if (!instr->locked) return VI_ERROR_SESN_NLOCKED;
    instr->locked = false;
    instr->connection->Unlocked();
    return VI_SUCCESS;
}

ViStatus viWrite(ViSession handle, ViBuf buffer, ViUInt32 count, ViPUInt32 written) {
    if (written) *written = 0;
    Session* instr = nullptr;
    if (ViStatus refused = ForIo(handle, &instr); refused != VI_SUCCESS) return refused;
    ViUInt32 sent = 0;
    ViStatus status = instr->connection->Write(buffer, count, &sent, instr->timeoutMs);
    if (written) *written = sent;
    return status;
}

ViStatus viRead(ViSession handle, ViPBuf buffer, ViUInt32 count, ViPUInt32 received) {
    if (received) *received = 0;
    Session* instr = nullptr;
    if (ViStatus refused = ForIo(handle, &instr); refused != VI_SUCCESS) return refused;
    ViUInt32 got = 0;
    ViStatus status = instr->connection->Read(buffer, count, &got, instr->timeoutMs);
    if (received) *received = got;
    return status;
}

ViStatus visa::WriteThenRead(ViSession handle, ViBuf message, ViUInt32 count, ViPUInt32 written,
                             ViStatus* writeStatus, ViPBuf buffer, ViUInt32 capacity,
                             ViPUInt32 received) {
    if (written) *written = 0;
    if (received) *received = 0;
    Session* instr = nullptr;
    if (ViStatus refused = ForIo(handle, &instr); refused != VI_SUCCESS) {
        if (writeStatus) *writeStatus = refused;
        return refused;
    }
    ViUInt32 sent = 0, got = 0;
    ViStatus wrote = VI_SUCCESS;
    ViStatus status = instr->connection->WriteThenRead(message, count, &sent, &wrote, buffer,
                                                       capacity, &got, instr->timeoutMs);
    if (written) *written = sent;
    if (writeStatus) *writeStatus = wrote;
    if (received) *received = got;
    return status;
}

ViStatus viClose(ViObject object) {
    Session* session = Any(object);
    if (!session) return VI_ERROR_INV_OBJECT;
    Registry& reg = Reg();
    if (session->kind == Session::Kind::kResourceManager) {
        // Closing a resource manager closes everything opened through it.
        for (std::unique_ptr<Session>& child : reg.sessions)
            if (child && child->parent == object) child.reset();
    }
    reg.sessions[object - reg.firstHandle].reset();
    ForgetClosed();
    return VI_SUCCESS;
}
