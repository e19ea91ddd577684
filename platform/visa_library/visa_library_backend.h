#pragma once
// The VISA-shaped layer's backend on top of a system VISA library. Configuration:
// TESSAL_VISA="visa:/path/to/libvisa.so", or "visa" for the first of the usual names.
//
// The layer above (visa.cpp) keeps owning sessions, time-outs and the exclusive lock; this
// backend only finds instruments and moves bytes through the library: List() is the
// library's viFindRsrc/viFindNext, Open() its viOpen, Read()/Write() its viRead/viWrite with
// the session's time-out set through its viSetAttribute first. The library's own lock is not
// taken: our lock already keeps other copies of this tool away, and taking a second one
// underneath would make a lock time-out of the layer mean two different waits.
#include <memory>
#include <string>

#include "platform/visa/backend.h"
#include "platform/visa_library/visa_library.h"

class VisaLibraryBackend final : public InstrumentBackend {
  public:
    // Opens the library's default resource manager; nullptr with `error` when it can't.
    static std::unique_ptr<VisaLibraryBackend> Create(std::shared_ptr<VisaLibrary> library,
                                                      std::string* error);
    ~VisaLibraryBackend() override;

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;
    // The library's own description of the status (viStatusDesc), where it has one.
    std::string Explain(ViStatus status) override;

  private:
    VisaLibraryBackend(std::shared_ptr<VisaLibrary> library, visa_abi::Session rm)
        : library_(std::move(library)), rm_(rm) {}

    std::shared_ptr<VisaLibrary> library_;
    visa_abi::Session rm_;
};

// Registers the kind "visa" with the VISA-shaped layer.
void RegisterVisaLibraryBackend();
