/*
 * Puts a loaded system VISA library behind the InstrumentBackend interface. Create opens the
 * library's default resource manager, which the backend keeps until it is destroyed, and List,
 * Open and Explain all go through that session. Each opened instrument becomes a
 * LibraryConnection, which holds a share of the library so its calls stay loaded while it lives
 * and closes its instrument session on destruction. Write and Read turn the per-call time-out into
 * a VI_ATTR_TMO_VALUE setting only when it changes. RegisterVisaLibraryBackend makes this the
 * backend of kind "visa", its argument being the library path.
 */
#include "platform/visa_library/visa_library_backend.h"

#include <cstdio>

namespace {

constexpr const char* kEveryInstrument = "?*INSTR";
constexpr ViStatus kSuccessTermChar = 0x3FFF0005;  // VI_SUCCESS_TERM_CHAR

class LibraryConnection final : public InstrumentConnection {
  public:
    LibraryConnection(std::shared_ptr<VisaLibrary> library, visa_abi::Session instr)
        : library_(std::move(library)), instr_(instr) {}
    ~LibraryConnection() override { library_->close(instr_); }

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                   ViUInt32 timeoutMs) override {
        *written = 0;
        // Once the library has reported a lost connection, every later call is refused without
        // touching the session.
        if (lost_) return VI_ERROR_CONN_LOST;
        ViStatus status = UseTimeout(timeoutMs);
        if (status == VI_SUCCESS) status = Note(library_->write(instr_, bytes, count, written));
        return status;
    }

    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32 timeoutMs) override {
        *received = 0;
        if (lost_) return VI_ERROR_CONN_LOST;
        ViStatus status = UseTimeout(timeoutMs);
        if (status == VI_SUCCESS) status = Note(library_->read(instr_, buffer, count, received));
        // No termination character is ever enabled; a library that reports one anyway has
        // still ended the message.
        return status == kSuccessTermChar ? VI_SUCCESS : status;
    }

  private:
    ViStatus UseTimeout(ViUInt32 timeoutMs) {
        // The attribute is set on the first call and again only when the time-out differs from the
        // last one set, so steady I/O costs one library call rather than two.
        if (timeoutSet_ && timeoutMs == timeoutMs_) return VI_SUCCESS;
        ViStatus status = Note(library_->setAttribute(instr_, VI_ATTR_TMO_VALUE, timeoutMs));
        // Only negative statuses are errors; a positive warning from setAttribute still counts as
        // set.
        if (status < VI_SUCCESS) return status;
        timeoutSet_ = true;
        timeoutMs_ = timeoutMs;
        return VI_SUCCESS;
    }
    ViStatus Note(ViStatus status) {
        if (status == VI_ERROR_CONN_LOST) lost_ = true;
        return status;
    }

    std::shared_ptr<VisaLibrary> library_;
    visa_abi::Session instr_;
    bool timeoutSet_ = false;
    ViUInt32 timeoutMs_ = 0;
    bool lost_ = false;
};

}  // namespace

std::unique_ptr<VisaLibraryBackend> VisaLibraryBackend::Create(std::shared_ptr<VisaLibrary> library,
                                                               std::string* error) {
    visa_abi::Session rm = 0;
    ViStatus status = library->openDefaultRM(&rm);
    if (status < VI_SUCCESS) {
        char code[16];
        // Shows the status as eight hex digits, so VI_ERROR_SYSTEM_ERROR reads 0xBFFF0000.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        *error = "VISA library: " + library->Path() + " could not open its resource manager (" +
                 code + ")";
        return nullptr;
    }
    return std::unique_ptr<VisaLibraryBackend>(new VisaLibraryBackend(std::move(library), rm));
}

VisaLibraryBackend::~VisaLibraryBackend() {
    library_->close(rm_);
}

std::vector<std::string> VisaLibraryBackend::List() {
    std::vector<std::string> names;
    visa_abi::Session list = 0;
    visa_abi::UInt32 count = 0;
    char name[visa_abi::kDescriptionLength] = {};
    // On failure, including no instrument found, the list stays empty. On success the first name
    // is already in `name` and `count` says how many there are, so findNext runs at most count - 1
    // times.
    if (library_->findRsrc(rm_, kEveryInstrument, &list, &count, name) < VI_SUCCESS) return names;
    names.emplace_back(name);
    for (visa_abi::UInt32 i = 1; i < count; ++i) {
        if (library_->findNext(list, name) < VI_SUCCESS) break;
        names.emplace_back(name);
    }
    library_->close(list);
    return names;
}

ViStatus VisaLibraryBackend::Open(const std::string& resourceName,
                                  std::unique_ptr<InstrumentConnection>* connection) {
    visa_abi::Session instr = 0;
    // The library's own exclusive lock, taken with the session and held until it is closed,
    // keeps every other program off, whoever runs it; one held elsewhere is a busy instrument.
    ViStatus status = library_->open(rm_, resourceName.c_str(), VI_EXCLUSIVE_LOCK, 0, &instr);
    // A lock held elsewhere becomes VI_ERROR_RSRC_BUSY, the status the rest of the program
    // explains as another program holding the instrument.
    if (status == VI_ERROR_RSRC_LOCKED) return VI_ERROR_RSRC_BUSY;
    if (status < VI_SUCCESS) return status;
    *connection = std::make_unique<LibraryConnection>(library_, instr);
    return VI_SUCCESS;
}

std::string VisaLibraryBackend::Explain(ViStatus status) {
    // An empty text for VI_ERROR_RSRC_BUSY lets ExplainStatus use the common in-use sentence
    // instead of the library's.
    if (status == VI_ERROR_RSRC_BUSY || !library_->statusDesc) return {};
    char text[visa_abi::kDescriptionLength] = {};
    // A failed lookup and an empty description both count as no explanation.
    if (library_->statusDesc(rm_, status, text) < VI_SUCCESS || !text[0]) return {};
    return "VISA library: " + std::string(text);
}

void RegisterVisaLibraryBackend() {
    visa::RegisterBackend(
        "visa",
        [](const std::string& path, std::string* error) -> std::unique_ptr<InstrumentBackend> {
            std::shared_ptr<VisaLibrary> library = VisaLibrary::Load(path, error);
            if (!library) return nullptr;
            return VisaLibraryBackend::Create(std::move(library), error);
        });
}
