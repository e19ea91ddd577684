#include "ui/meter_chooser.h"

#include <string>

#include "core/device_facade.h"
#include "platform/escaped_text.h"
#include "platform/mfc/row_chooser.h"

namespace {

// The meter's own words, shown as the terminal shows them: a control byte can't hide a cell.
std::string Cell(const CString& text) {
    return EscapedText(text.View(), LineFeeds::kEscaped);
}

// The model column also says when the meter could not be asked, and when it answered from its
// update mode.
std::string ModelCell(const SurveyedMeter& meter) {
    switch (meter.answer) {
        case SurveyAnswer::kNormal:
            return Cell(meter.model);
        case SurveyAnswer::kUpdateMode:
            return Cell(meter.model) + " update";
        case SurveyAnswer::kSilent:
            return "(no answer)";
        case SurveyAnswer::kInUse:
            return "(in use by another program)";
        case SurveyAnswer::kNotOpened:
            break;
    }
    return "(can not be opened)";
}

}  // namespace

std::optional<CString> ChooseMeter(const std::vector<CString>& resources) {
    CRowChooser chooser(kChooserTitle, kChooserPrompt, {"Model", "Serial", "Firmware", "Resource"});
    for (const CString& resource : resources) {
        SurveyedMeter meter = DescribeInstrument(resource);
        chooser.AddRow(
            {ModelCell(meter), Cell(meter.serial), Cell(meter.version), Cell(meter.resource)});
    }
    if (chooser.DoModal() != IDOK) return std::nullopt;
    return resources[static_cast<size_t>(chooser.GetChosenRow())];
}
