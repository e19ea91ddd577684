#include "link/instrument_survey.h"

#include <string>

#include "link/identity.h"
#include "link/instrument_session.h"
#include "platform/visa/backend.h"
#include "platform/visa/rsrc_pattern.h"
#include "platform/window_services.h"

namespace {

constexpr const char* kResourceExpression = "USB0?*INSTR";

// Blanks, line ends and bytes no one can read go from the edges; inside they become blanks.
CString Tidy(std::string_view text) {
    std::string out;
    for (char ch : text) out += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F ? ' ' : ch;
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return CString();
    return CString(out.substr(first, out.find_last_not_of(' ') - first + 1).c_str());
}

}  // namespace

std::vector<CString> ListUsbtmc() {
    std::vector<CString> names;
    ViSession manager = VI_NULL;
    if (viOpenDefaultRM(&manager) != VI_SUCCESS) return names;
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char name[VI_FIND_BUFLEN] = {};
    for (ViStatus found = viFindRsrc(manager, kResourceExpression, &list, &count, name);
         found == VI_SUCCESS; found = viFindNext(list, name))
        names.emplace_back(name);
    viClose(manager);
    return names;
}

InstrumentSummary SummaryOf(const CString& resource, const CString& reply, SurveyAnswer answer) {
    InstrumentSummary summary{resource, CString(), SerialOf(resource), CString()};
    switch (answer) {
        case SurveyAnswer::kNotOpened:
            summary.model = "(can not be opened)";
            return summary;
        case SurveyAnswer::kInUse:
            summary.model = "(in use by another program)";
            return summary;
        case SurveyAnswer::kSilent:
            summary.model = "(no answer)";
            return summary;
        case SurveyAnswer::kReplied:
            break;
    }
    std::string_view text = reply.View();
    size_t firstComma = text.find(',');
    std::string_view model = text;
    if (firstComma != std::string_view::npos) {
        model = text.substr(firstComma + 1);
        model = model.substr(0, model.find(','));
    }
    summary.model = Tidy(model);
    size_t lastComma = text.rfind(',');
    summary.version =
        Tidy(text.substr(lastComma == std::string_view::npos ? 0 : lastComma + 1).substr(0, 11));
    if (summary.model.IsEmpty()) summary.model = "(no answer)";
    return summary;
}

InstrumentSummary SurveyUsbtmc(const CString& resource) {
    ViSession rm = VI_NULL;
    ViSession instr = VI_NULL;
    viOpenDefaultRM(&rm);
    if (ViStatus opened = viOpen(rm, resource, 0, 0, &instr); opened != VI_SUCCESS) {
        viClose(rm);
        // A bus gives a meter to one program at a time: the open itself says it is taken.
        return SummaryOf(
            resource, CString(),
            opened == VI_ERROR_RSRC_BUSY ? SurveyAnswer::kInUse : SurveyAnswer::kNotOpened);
    }
    viSetAttribute(instr, VI_ATTR_TMO_VALUE, kSurveyTimeoutMs);
    if (viLock(instr, VI_EXCLUSIVE_LOCK, kSurveyLockMs, nullptr, nullptr) != VI_SUCCESS) {
        viClose(instr);
        viClose(rm);
        return SummaryOf(resource, CString(), SurveyAnswer::kInUse);
    }
    Sleep(kAfterLockWaitMs);
    ViUInt32 count = 0;
    viWrite(instr, reinterpret_cast<ViBuf>("L0"), 2, &count);
    viWrite(instr, reinterpret_cast<ViBuf>("*idn?\n"), 6, &count);
    ViByte reply[kMaxReply];
    viRead(instr, reply, kMaxReply, &count);
    viUnlock(instr);
    viClose(instr);
    viClose(rm);
    if (count == 0) return SummaryOf(resource, CString(), SurveyAnswer::kSilent);
    return SummaryOf(resource,
                     CString(reinterpret_cast<const char*>(reply), static_cast<int>(count)),
                     SurveyAnswer::kReplied);
}
