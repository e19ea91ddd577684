#pragma once
// A VISA shared library of the system (the vendor's VISA), loaded with dlopen. The calls are
// declared here from the public VISA function signatures, with the types of the 64-bit VISA
// ABI: ViStatus a signed 32-bit integer, ViSession/ViObject/ViFindList and ViUInt32 unsigned
// 32-bit, ViAttrState unsigned 64-bit, strings and buffers as plain pointers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace visa_abi {

using Status = int32_t;
using Session = uint32_t;
using UInt32 = uint32_t;
using Attr = uint32_t;
using AttrState = uint64_t;

using OpenDefaultRM = Status (*)(Session* rm);
using FindRsrc = Status (*)(Session rm, const char* expression, Session* list, UInt32* count,
                            char* description);
using FindNext = Status (*)(Session list, char* description);
using Open = Status (*)(Session rm, const char* name, UInt32 accessMode, UInt32 openTimeout,
                        Session* instr);
using Close = Status (*)(Session object);
using SetAttribute = Status (*)(Session object, Attr attribute, AttrState value);
using Read = Status (*)(Session instr, unsigned char* buffer, UInt32 count, UInt32* received);
using Write = Status (*)(Session instr, const unsigned char* buffer, UInt32 count, UInt32* written);
using StatusDesc = Status (*)(Session object, Status status, char* description);

constexpr size_t kDescriptionLength = 256;  // what viFindRsrc and viStatusDesc may write

}  // namespace visa_abi

class VisaLibrary {
  public:
    // The names tried when no library is named, in this order.
    static const std::vector<std::string>& UsualNames();

    // Loads `path` (or, when empty, the first of UsualNames() that loads) and resolves the
    // calls. nullptr with a sentence in `error` when none loads or a call is missing.
    static std::shared_ptr<VisaLibrary> Load(const std::string& path, std::string* error);

    const std::string& Path() const { return path_; }

    visa_abi::OpenDefaultRM openDefaultRM = nullptr;
    visa_abi::FindRsrc findRsrc = nullptr;
    visa_abi::FindNext findNext = nullptr;
    visa_abi::Open open = nullptr;
    visa_abi::Close close = nullptr;
    visa_abi::SetAttribute setAttribute = nullptr;
    visa_abi::Read read = nullptr;
    visa_abi::Write write = nullptr;
    visa_abi::StatusDesc statusDesc = nullptr;  // optional

  private:
    VisaLibrary() = default;
    std::string path_;
    // The library stays loaded for the life of the process: vendor libraries run threads and
    // exit handlers of their own that must not outlive their code.
    void* handle_ = nullptr;
};
